#pragma once

#include <QString>

// The client's name from its program file (App/startEXE): the file name without folder and
// without its last suffix ("Brevix.exe" → "Brevix"). Empty when that leaves no name.
QString ClientNameFromProgram(const QString& program);

// The client's local data folder derived from this program's own application-data folder:
// the trailing `ownName` is replaced by `clientName` ("…/share/Salvent" → "…/share/Brevix").
// Empty when the folder does not end in `ownName`.
QString DeriveClientDataFolder(const QString& ownDataFolder, const QString& ownName, const QString& clientName);

// The client's data folder as judged: the folder that holds it, open, and its name. Removing
// it works through that descriptor, whatever is put at the paths meanwhile.
class ClientDataPlace
{
public:
    ClientDataPlace() = default;
    ~ClientDataPlace();
    ClientDataPlace(const ClientDataPlace&) = delete;
    ClientDataPlace& operator=(const ClientDataPlace&) = delete;

    // Removes the folder with all it holds, never through a link (a link put at its name stays,
    // and what it leads to). True when it is gone or was never there.
    bool Remove() const;

private:
    friend QString ClientDataFolder(const QString&, const QString&, const QString&, const QString&, QString*,
                                    ClientDataPlace*);
    int m_parent = -1;   // -1: nothing there to remove
    QString m_name;
};

// The folder to remove as the client's own data, or empty when `folder` is not that folder.
// With dot segments removed and links above it followed, it must lie inside the user's data
// location `dataHome` (not be it), carry the client's name as its last component, and be
// neither the program folder, nor inside it, nor one of its ancestors; the folder's own entry
// must not be a link. Where it lies is judged on the folders opened, and the folder holding it
// is opened again from the data location without passing a link: `place` gets that. `why`
// tells what was refused.
QString ClientDataFolder(const QString& folder, const QString& clientName, const QString& dataHome,
                         const QString& programFolder, QString* why, ClientDataPlace* place = nullptr);
