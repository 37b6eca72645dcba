#pragma once
// A file of the device fetched by its path, whole or piece by piece, or a file whose
// content the page hands over in base64. Start runs the whole transfer on the caller's
// thread and ends in state 3 or 5. The file goes where the page-write rule says
// (writepolicy.h): a plain name inside the folder, an existing file replaced only when
// adjustName is false and the user chose the place, the page's own bytes only there. A failed
// transfer removes nothing but what it made.

#include <QString>

#include "download.h"

namespace Tolvane {

class CDownloadByRemote : public IDownload {
public:
    CDownloadByRemote(HostContext* context, IDevice* device, const Json::Value& fileInfo,
                      const std::string& folder, const std::string& fileName, bool byPiece, bool adjustName);
    ~CDownloadByRemote() override;

    bool Start() override;
    bool Stop() override;
    // A remote fetch cannot be held: both answer false and change nothing.
    bool Pause() override;
    bool Resume() override;

private:
    bool WriteContents(const std::string& text, int fd);

    const Foundation::SharedHostContext m_context;
    bool m_byPiece;
    bool m_adjustName;
};

}  // namespace Tolvane
