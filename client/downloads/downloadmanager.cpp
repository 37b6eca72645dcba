/*
 * Keeps the download dialog's rows, newest first, each a DownloadWidget set as the index widget of
 * a table model row. New downloads and rows restored from the settings file both enter through
 * addItem. Each row's statusChanged signal calls updateRow, which refreshes the row's icon and
 * height, may drop the row under the remove policy, and sets the cleanup button. save writes the
 * policy and each row's url, location and done flag to the settings file's downloadmanager group,
 * and load reads them back in the constructor.
 */
#include "downloadmanager.h"

#include "autosaver.h"
#include "downloadmodel.h"
#include "downloadpaths.h"
#include "downloadtexts.h"
#include "downloadwidget.h"
#include "ui_downloadmanager.h"
#include "webenginedownloaditem.h"

#include "foundation/IniFile.h"

#include <QFileIconProvider>
#include <QHeaderView>
#include <QMetaEnum>
#include <QStyle>

namespace {

const QString Group = QStringLiteral("downloadmanager");
const QString PolicyKey = QStringLiteral("removeDownloadsPolicy");
const QString EntryKey = QStringLiteral("download_%1_");

constexpr int IconSize = 48;
constexpr int EndedRowHeight = 65;

}  // namespace

DownloadManager::DownloadManager(const QString& settingsFile, QWidget* parent)
    : QDialog(parent),
      m_ui(new Ui::DownloadDialog),
      m_autoSaver(new AutoSaver(this)),
      m_settingsFile(settingsFile)
{
    // Registered so the State enum can travel in queued signal arguments and in QVariant.
    qRegisterMetaType<DownloadManager::State>("DownloadManager::State");
    m_ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAutoFillBackground(true);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &QDialog::close);
    m_ui->downloadsView->horizontalHeader()->setStretchLastSection(true);
    m_model = new DownloadModel(this, this);
    m_ui->downloadsView->setModel(m_model);
    connect(m_ui->cleanupButton, &QPushButton::clicked, this, &DownloadManager::cleanup);
    load();
}

DownloadManager::~DownloadManager()
{
    // A change is recorded before saveIfNecessary, so that call has pending state to write at
    // close.
    m_autoSaver->changeOccurred();
    m_autoSaver->saveIfNecessary();
    delete m_iconProvider;
    delete m_ui;
}

int DownloadManager::activeDownloads() const
{
    int count = 0;
    for (const DownloadWidget* row : m_downloads) {
        // A row counts as active while its stop button is enabled.
        if (row->isActive())
            ++count;
    }
    return count;
}

int DownloadManager::rowCount() const
{
    return m_downloads.count();
}

DownloadWidget* DownloadManager::row(int index) const
{
    // An out-of-range index gives null rather than failing.
    return m_downloads.value(index, nullptr);
}

DownloadManager::RemovePolicy DownloadManager::removePolicy() const
{
    return m_removePolicy;
}

void DownloadManager::setRemovePolicy(RemovePolicy policy)
{
    if (policy == m_removePolicy)
        return;
    m_removePolicy = policy;
    m_autoSaver->changeOccurred();
}

QString DownloadManager::uniqueFileName(const QString& path)
{
    return DownloadPaths::uniqueFileName(path);
}

void DownloadManager::download(QWebEngineDownloadItem* item)
{
    // A null item is ignored; a valid one is wrapped for the row, whose destructor deletes the
    // wrapper.
    if (item)
        addDownload(new WebEngineDownloadItem(item));
}

void DownloadManager::addDownload(DownloadItem* item)
{
    auto* row = new DownloadWidget(item, m_settingsFile, this);
    addItem(row);
    emit statusChanged(m_downloads.count(), activeDownloads(), DownloadAdded);
}

void DownloadManager::addItem(DownloadWidget* row)
{
    // The cast picks the no-argument updateRow overload, which finds the row through sender().
    connect(row, &DownloadWidget::statusChanged, this,
            static_cast<void (DownloadManager::*)()>(&DownloadManager::updateRow));
    // The row is prepended inside begin/endInsertRows at model row 0, so the view and m_downloads
    // agree and the index widget below has a row to sit in.
    m_model->beginInsertRows(QModelIndex(), 0, 0);
    m_downloads.prepend(row);
    m_model->endInsertRows();
    updateItemCount();
    m_ui->downloadsView->setIndexWidget(m_model->index(0, 0), row);
    row->setFileIcon(style()->standardIcon(QStyle::SP_FileIcon).pixmap(IconSize, IconSize));
    m_ui->downloadsView->setRowHeight(0, row->sizeHint().height());
}

void DownloadManager::updateRow()
{
    // A sender that is not a DownloadWidget casts to null, indexOf then gives -1, and no status is
    // emitted.
    auto* row = qobject_cast<DownloadWidget*>(sender());
    if (!updateRow(row))
        return;
    emit statusChanged(m_downloads.count(), activeDownloads(),
                       row->downloadedSuccessfully() ? DownloadSucceeded : DownloadNotSucceeded);
}

bool DownloadManager::updateRow(DownloadWidget* row)
{
    const int index = m_downloads.indexOf(row);
    if (index < 0)
        return false;

    // The icon provider is made on first need and freed again by cleanup once the list is empty.
    if (!m_iconProvider)
        m_iconProvider = new QFileIconProvider;
    QIcon icon = m_iconProvider->icon(row->file());
    // A file that is gone, or that has no system icon, gets the generic file icon.
    if (icon.isNull() || !row->file().exists())
        icon = style()->standardIcon(QStyle::SP_FileIcon);
    row->setFileIcon(icon.pixmap(IconSize, IconSize));

    // Rows still showing progress size to their widget; ended ones take the fixed EndedRowHeight.
    const int height = row->isProgressBarShown() ? row->minimumSizeHint().height() : EndedRowHeight;
    m_ui->downloadsView->setRowHeight(index, height);

    // Under SuccessFullDownload, a row is removed through the model as soon as it reports success.
    if (row->downloadedSuccessfully() && m_removePolicy == SuccessFullDownload)
        m_model->removeRow(index);

    updateCleanupButton();
    return true;
}

void DownloadManager::updateItemCount()
{
    const int count = m_downloads.count();
    m_ui->itemCount->setText(count == 1 ? tr("1 Download") : tr("%1 Downloads").arg(count));
}

void DownloadManager::updateCleanupButton()
{
    // Enabled when at least one row is not active: 3 rows with 2 active gives 1 and enables it.
    m_ui->cleanupButton->setEnabled(m_downloads.count() - activeDownloads() > 0);
}

void DownloadManager::cleanup()
{
    if (m_downloads.isEmpty())
        return;
    // Rows go through the model, which was given this manager. The list is checked again
    // afterwards, and the icon provider is freed only when it came out empty.
    m_model->removeRows(0, m_downloads.count());
    updateItemCount();
    if (m_downloads.isEmpty() && m_iconProvider) {
        delete m_iconProvider;
        m_iconProvider = nullptr;
    }
    m_autoSaver->changeOccurred();
}

void DownloadManager::save() const
{
    // The file is read first, so groups other than this one are kept on write.
    IniFile settings = IniFile::Read(m_settingsFile);
    const QString group = Group + QLatin1Char('/');
    const QMetaEnum policyEnum = QMetaEnum::fromType<RemovePolicy>();
    // Stored as the enum's key name, which load turns back into a value with keyToValue.
    settings.setValue(group + PolicyKey, QLatin1String(policyEnum.valueToKey(m_removePolicy)));
    settings.setValue(group + QStringLiteral("size"), size());
    if (m_removePolicy != Exit) {
        const int count = m_downloads.count();
        for (int i = 0; i < count; ++i) {
            const DownloadWidget* row = m_downloads.at(i);
            // Entry numbers run oldest first. Rows [C, B, A], with C newest, are written as
            // entries 2, 1, 0, so load's prepending puts C back on top.
            const QString key = group + EntryKey.arg(count - 1 - i);
            settings.setValue(key + QLatin1String("url"), row->url());
            settings.setValue(key + QLatin1String("location"), row->file().filePath());
            settings.setValue(key + QLatin1String("done"), row->downloadedSuccessfully());
        }
        // Entries left from a longer list are removed, from count upward while a url key exists,
        // so load does not restore them.
        for (int n = count; settings.contains(group + EntryKey.arg(n) + QLatin1String("url")); ++n) {
            const QString key = group + EntryKey.arg(n);
            settings.remove(key + QLatin1String("url"));
            settings.remove(key + QLatin1String("location"));
            settings.remove(key + QLatin1String("done"));
        }
    }
    settings.SaveOrReport();
}

void DownloadManager::load()
{
    const IniFile settings = IniFile::Read(m_settingsFile);
    const QString group = Group + QLatin1Char('/');
    // A missing or unknown policy name falls back to Never.
    const QByteArray policyName = settings.value(group + PolicyKey, QStringLiteral("Never")).toByteArray();
    bool known = false;
    const int policy = QMetaEnum::fromType<RemovePolicy>().keyToValue(policyName.constData(), &known);
    m_removePolicy = known ? static_cast<RemovePolicy>(policy) : Never;

    // Reading stops at the first number without a url key, so entries after a gap are never read.
    for (int n = 0; settings.contains(group + EntryKey.arg(n) + QLatin1String("url")); ++n) {
        const QString key = group + EntryKey.arg(n);
        const QUrl url = settings.value(key + QLatin1String("url")).toUrl();
        const QString location = settings.value(key + QLatin1String("location")).toString();
        const bool done = settings.value(key + QLatin1String("done"), true).toBool();
        // Unfinished entries, and ones without a url or location, are skipped; done counts as true
        // when absent.
        if (!done || url.isEmpty() || location.isEmpty())
            continue;
        // Restored rows have no download item. showRestored marks them ended before addItem and
        // updateRow place them and give them an icon.
        auto* row = new DownloadWidget(nullptr, m_settingsFile, this);
        row->setFile(location);
        row->setUrl(url);
        row->showRestored();
        addItem(row);
        updateRow(row);
    }
    updateCleanupButton();
}
