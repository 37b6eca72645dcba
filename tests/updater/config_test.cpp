/*
 * Tests for the updater's configuration and local-data helpers. Table-driven tests cover parsing a
 * base URL from a start argument, stripping module suffixes, judging server-given relative paths,
 * listing ini group keys, and deriving the client's data folder and name. The last two tests build
 * real folder trees with links inside a temporary directory. They check which folder
 * ClientDataFolder accepts for removal. Then they move folders between that judgement and
 * ClientDataPlace::Remove, so the judge-then-remove order is part of what is tested.
 */
#include "qstringprint.h"
#include "foundation/IniFile.h"
#include "localdata.h"
#include "upgradeconfig.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(UpgradeConfigTest, BaseUrlFromArgument)
{
    const struct {
        const char* argument;
        const char* base;
    } cases[] = {
        {"http://10.1.2.3:8080/doc/page.html?x=1", "http://10.1.2.3:8080/"},
        {"https://cam.local/", "http://cam.local:80/"},   // scheme ignored, default port 80
        {"http://[fe80::1]:81/", "http://[fe80::1]:81/"},  // IPv6 literal stays bracketed
        {"http://[::1]/", "http://[::1]:80/"},
        {"10.1.2.3", "http://:80/"},                        // no scheme: no host
    };
    for (const auto& c : cases)
        EXPECT_EQ(BaseUrlFromArgument(QString::fromLatin1(c.argument)), QString::fromLatin1(c.base)) << c.argument;
}

TEST(UpgradeConfigTest, ModuleNamesAndServerPaths)
{
    QStringList names{QStringLiteral("a.so"), QStringLiteral("a"), QStringLiteral("lib.a.b.so"),
                      QStringLiteral("plugins/x.so")};
    // StripSuffixes edits the list in place and removes only a trailing ".so", so "lib.a.b.so"
    // becomes "lib.a.b" and a bare "a" stays, leaving two equal entries.
    StripSuffixes(names);
    EXPECT_EQ(names, (QStringList{QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("lib.a.b"),
                                  QStringLiteral("plugins/x")}));

    // Empty, absolute and any path with a ".." segment, with either separator, are refused;
    // "a..b.so" passes because ".." counts only as a whole segment.
    const struct {
        const char* path;
        bool safe;
    } paths[] = {
        {"libx.so", true}, {"plugins/libx.so", true}, {"./libx.so", true}, {"a..b.so", true},
        {"", false}, {"/etc/libx.so", false}, {"../libx.so", false}, {"plugins/../../x", false},
        {"plugins\\..\\x", false}, {"..", false},
    };
    for (const auto& p : paths)
        EXPECT_EQ(IsSafeRelativePath(QString::fromLatin1(p.path)), p.safe) << p.path;
}

// Module keys are paths; a key in a subfolder must be listed like any other.
TEST(UpgradeConfigTest, GroupKeysIncludeSubfolderKeys)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("server.ini"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One key holds a slash and one group has no keys at all, the two shapes GroupKeys must
        // handle.
        file.write("[ModuleVersion]\nliba.so=1.0\nplugins/libb.so=2.0\n[liba.so_DependModule]\n");
    }
    IniFile settings(path);
    ASSERT_TRUE(settings.Load());
    QStringList keys = GroupKeys(settings, QStringLiteral("ModuleVersion"));
    // The comparison does not rely on the order GroupKeys returns, so the keys are sorted first.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{QStringLiteral("liba.so"), QStringLiteral("plugins/libb.so")}));
    EXPECT_TRUE(GroupKeys(settings, QStringLiteral("liba.so_DependModule")).isEmpty());
    // The key itself contains a slash, yet the value "2.0" is found: everything after the group
    // name is read as the key.
    EXPECT_EQ(ReadString(settings, QStringLiteral("ModuleVersion/plugins/libb.so")), QStringLiteral("2.0"));
}

TEST(LocalDataTest, ClientFolderDerivedFromOwnFolder)
{
    EXPECT_EQ(DeriveClientDataFolder(QStringLiteral("/h/.local/share/Salvent"), QStringLiteral("Salvent"),
                                     QStringLiteral("Brevix")),
              QStringLiteral("/h/.local/share/Brevix"));
    // The name is matched literally and only at the end.
    EXPECT_EQ(DeriveClientDataFolder(QStringLiteral("/h/Sal.vent/data/Sal.vent"), QStringLiteral("Sal.vent"),
                                     QStringLiteral("C")),
              QStringLiteral("/h/Sal.vent/data/C"));
    // The dot is matched literally, not as a pattern, so "SalXvent" does not end with "Sal.vent"
    // and an empty string means no folder could be derived.
    EXPECT_EQ(DeriveClientDataFolder(QStringLiteral("/h/share/SalXvent"), QStringLiteral("Sal.vent"),
                                     QStringLiteral("C")),
              QString());
}

TEST(LocalDataTest, ClientNameFromProgram)
{
    const struct {
        const char* program;
        const char* name;
    } cases[] = {
        {"Brevix", "Brevix"}, {"Brevix.exe", "Brevix"}, {"/opt/app/Brevix.exe", "Brevix"},
        {"../Brevix", "Brevix"},   // the folder part never becomes part of the name
        {"..", ""}, {".", ""}, {"", ""}, {"dir/", ""}, {"a.b.c", "a.b"},
    };
    // Only the last extension goes, so "a.b.c" gives "a.b"; a result of "..", "." or an empty file
    // part gives an empty name.
    for (const auto& c : cases)
        EXPECT_EQ(ClientNameFromProgram(QString::fromLatin1(c.program)), QString::fromLatin1(c.name)) << c.program;
}

// Only the client's own folder inside the user's data location may go: never another
// application's data, the data location itself, the home folder, the program folder or its
// config, whatever links or dot segments lead there.
TEST(LocalDataTest, OnlyTheClientsOwnDataFolderMayBeRemoved)
{
    QTemporaryDir root;
    const QString home = root.filePath(QStringLiteral("home"));
    const QString data = home + QStringLiteral("/.local/share");
    const QString program = root.filePath(QStringLiteral("opt/app"));
    for (const QString& folder : {data + QStringLiteral("/Brevix"), data + QStringLiteral("/Org/Brevix"),
                                  data + QStringLiteral("/Other"), home + QStringLiteral("/Documents"),
                                  home + QStringLiteral("/.config"), program + QStringLiteral("/config"),
                                  data + QStringLiteral("/inst/Brevix/app")})
        QDir().mkpath(folder);
    QDir().mkpath(data + QStringLiteral("/trap"));
    QFile::link(home, data + QStringLiteral("/trap/Brevix"));        // named like the client, leads home
    QFile::link(data, root.filePath(QStringLiteral("datalink")));   // the data location through a link
    QDir().mkpath(data + QStringLiteral("/Linked"));
    QFile::link(data + QStringLiteral("/Org/Brevix"), data + QStringLiteral("/Linked/Brevix"));   // another's folder

    // The expected results are canonical paths. This is computed only after the folders exist,
    // because a missing path has no canonical form.
    const QString own = QFileInfo(data + QStringLiteral("/Brevix")).canonicalFilePath();
    const struct {
        QString folder;
        QString client;
        QString program;
        QString removed;   // empty: refused
    } cases[] = {
        {data + QStringLiteral("/Brevix"), QStringLiteral("Brevix"), program, own},
        {data + QStringLiteral("/Brevix/"), QStringLiteral("Brevix"), program, own},
        {data + QStringLiteral("/Other/../Brevix"), QStringLiteral("Brevix"), program, own},
        {root.filePath(QStringLiteral("datalink/Brevix")), QStringLiteral("Brevix"), program, own},
        {data + QStringLiteral("/Org/Brevix"), QStringLiteral("Brevix"), program,
         QFileInfo(data + QStringLiteral("/Org/Brevix")).canonicalFilePath()},
        {data + QStringLiteral("/NotYet/Brevix"), QStringLiteral("Brevix"), program,
         QFileInfo(data).canonicalFilePath() + QStringLiteral("/NotYet/Brevix")},
        {data, QStringLiteral("Brevix"), program, QString()},
        {data + QStringLiteral("/Brevix/.."), QStringLiteral("Brevix"), program, QString()},
        {data + QStringLiteral("/Other"), QStringLiteral("Brevix"), program, QString()},
        {data + QStringLiteral("/trap/Brevix"), QStringLiteral("Brevix"), program, QString()},
        {data + QStringLiteral("/Linked/Brevix"), QStringLiteral("Brevix"), program, QString()},
        {data + QStringLiteral("/Linked/Brevix/"), QStringLiteral("Brevix"), program, QString()},
        {home + QStringLiteral("/Documents"), QStringLiteral("Documents"), program, QString()},
        {home + QStringLiteral("/.config"), QStringLiteral(".config"), program, QString()},
        {home, QStringLiteral("home"), program, QString()},
        {program + QStringLiteral("/config"), QStringLiteral("config"), program, QString()},
        {program, QStringLiteral("app"), program, QString()},
        {data + QStringLiteral("/inst/Brevix"), QStringLiteral("Brevix"),
         data + QStringLiteral("/inst/Brevix/app"), QString()},   // holds the program folder
        {data + QStringLiteral("/Brevix"), QString(), program, QString()},
        {QStringLiteral("share/Brevix"), QStringLiteral("Brevix"), program, QString()},
        {QString(), QStringLiteral("Brevix"), program, QString()},
        {QStringLiteral("/"), QStringLiteral("Brevix"), program, QString()},
    };
    // An accepted folder comes back canonical: a trailing slash, "Other/../Brevix" and the route
    // through datalink all give own. The not-yet-made NotYet/Brevix gives the canonical data
    // location with the rest appended. Every refusal returns an empty string, including an empty
    // client name, a relative or empty folder, and "/".
    for (const auto& c : cases) {
        QString why;
        EXPECT_EQ(ClientDataFolder(c.folder, c.client, data, c.program, &why), c.removed)
            << c.folder.toStdString() << " as " << c.client.toStdString();
        // The reason is filled exactly when the answer is empty, so every refusal carries a reason
        // and no acceptance does.
        EXPECT_EQ(why.isEmpty(), !c.removed.isEmpty()) << c.folder.toStdString();
    }
}

// Another program moves folders after the judgement and before the removal: the judged folder
// goes through the descriptor judged, and nothing a link put at a judged name leads to.
TEST(LocalDataTest, ALinkSwappedInAfterTheJudgementRemovesNothingElsewhere)
{
    const struct {
        const char* what;
        const char* swapped;   // below the data location, moved aside and replaced by a link
        const char* gone;      // below the data location: removed, or null when nothing is
    } cases[] = {
        {"the folder itself", "Org/Brevix", nullptr},
        {"the folder holding it", "Org", "Org.judged/Brevix"},
    };
    // Each case gets a fresh temporary root, so a link left by one swap cannot affect the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir root;
        const QString data = root.filePath(QStringLiteral("share"));
        const QString other = root.filePath(QStringLiteral("other"));
        // The same cache/f file sits in the real folder and in the other tree, so the test can see
        // whether the removal followed a link.
        for (const QString& file : {data + QStringLiteral("/Org/Brevix/cache/f"), other + QStringLiteral("/Brevix/cache/f")}) {
            QDir().mkpath(QFileInfo(file).path());
            QFile(file).open(QIODevice::WriteOnly);
        }
        QString why;
        ClientDataPlace place;
        // The place records the judged folder here, before any swap; Remove later works from it
        // rather than from the path string.
        ASSERT_FALSE(ClientDataFolder(data + QStringLiteral("/Org/Brevix"), QStringLiteral("Brevix"), data,
                                      root.filePath(QStringLiteral("app")), &why, &place)
                         .isEmpty())
            << why.toStdString();
        const QString swapped = data + QLatin1Char('/') + QLatin1String(c.swapped);
        ASSERT_TRUE(QFile::rename(swapped, swapped + QStringLiteral(".judged")));
        // When the folder itself is swapped, the link points at other/Brevix. When its parent Org
        // is swapped, the link points at other, so Org/Brevix through the link also reaches
        // other/Brevix.
        ASSERT_TRUE(QFile::link(other + (c.gone ? QString() : QStringLiteral("/Brevix")), swapped));

        // Remove reports true only when something was removed. With Org swapped, the judged
        // Brevix, now at Org.judged/Brevix, goes. With Brevix itself swapped, nothing is removed.
        EXPECT_EQ(place.Remove(), c.gone != nullptr);
        EXPECT_TRUE(QFileInfo::exists(other + QStringLiteral("/Brevix/cache/f")));
        // The link planted at the judged name is left in place; only what was judged may go.
        EXPECT_TRUE(QFileInfo(swapped).isSymLink());
        if (c.gone) {
            EXPECT_FALSE(QFileInfo::exists(data + QLatin1Char('/') + QLatin1String(c.gone)));
        }
    }
}

} // namespace
