/*
 * Shows one download as a row: a file-name link that opens the file, a link to its folder, a
 * progress bar, an info label and a stop button. The row owns the DownloadItem it is given and
 * follows it through its progress and finished signals. With no item, it shows an entry restored
 * from settings. Stopping, a clean finish and restoring all go through hideStopButton, which marks
 * the row ended. Stop and a clean finish emit statusChanged for the manager.
 */
#include "downloadwidget.h"

#include "downloaditem.h"
#include "downloadpaths.h"
#include "downloadtexts.h"
#include "ui_downloadwidget.h"

#include "foundation/IniFile.h"

#include <QDesktopServices>
#include <QDir>
#include <QStandardPaths>

#include <climits>

namespace {

const QString OpenLink = QStringLiteral("Open");
const QString ShowInFolderLink = QStringLiteral("ShowInFolder");

}  // namespace

DownloadWidget::DownloadWidget(DownloadItem* item, const QString& settingsFile, QWidget* parent)
    : QWidget(parent), m_ui(new Ui::DownloadItem), m_item(item), m_settingsFile(settingsFile)
{
    m_ui->setupUi(this);

    QPalette palette = m_ui->downloadInfoLabel->palette();
    palette.setColor(QPalette::Text, Qt::darkGray);
    m_ui->downloadInfoLabel->setPalette(palette);

    // A maximum of 0 shows the bar as busy until downloadProgress learns a total.
    m_ui->progressBar->setMaximum(0);
    connect(m_ui->stopButton, &QPushButton::clicked, this, &DownloadWidget::stop);
    connect(m_ui->fileNameLabel, &QLabel::linkActivated, this, &DownloadWidget::linkActivated);
    connect(m_ui->showInFolderLabel, &QLabel::linkActivated, this, &DownloadWidget::linkActivated);

    // Restored rows pass a null item and get their file and url through the setters instead.
    if (m_item) {
        m_file.setFile(m_item->path());
        m_url = m_item->url();
    }
    // m_file must be set before init, because getFileName builds the target path from it.
    init();
}

DownloadWidget::~DownloadWidget()
{
    delete m_item;
    delete m_ui;
}

void DownloadWidget::init()
{
    if (m_item) {
        connect(m_item, &DownloadItem::downloadProgress, this, &DownloadWidget::downloadProgress);
        connect(m_item, &DownloadItem::finished, this, &DownloadWidget::finished);
    }
    m_ui->downloadInfoLabel->clear();
    m_ui->progressBar->setValue(0);
    getFileName();
    m_downloadTime.start();
}

void DownloadWidget::getFileName()
{
    const IniFile settings = IniFile::Read(m_settingsFile);
    QString defaultLocation = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // The file's own folder wins over the desktop when it exists; a downloadDirectory setting wins
    // over both.
    if (m_file.absoluteDir().exists())
        defaultLocation = m_file.absolutePath();
    QString folder = settings.value(QStringLiteral("downloadmanager/downloadDirectory"), defaultLocation).toString();
    // An empty folder leaves a bare file name, which absoluteFilePath resolves against the current
    // directory.
    if (!folder.isEmpty())
        folder.append(QLatin1Char('/'));
    QString path = QFileInfo(folder + m_file.fileName()).absoluteFilePath();

    // Only a download still awaiting its path is given a free name and has the path pushed back to
    // it; other rows just adopt the path.
    if (m_item && m_item->state() == DownloadItem::DownloadRequested) {
        // The folder may differ from the one the name was made free in.
        path = DownloadPaths::uniqueFileName(path);
        m_file.setFile(path);
        m_item->setPath(m_file.absoluteFilePath());
    } else {
        m_file.setFile(path);
    }
    updateLinkLabels();
}

void DownloadWidget::updateLinkLabels()
{
    // The name is HTML-escaped so characters such as < and & show as text; the href carries the
    // token that linkActivated matches.
    m_ui->fileNameLabel->setText(
        QStringLiteral("<style> a {color:#1155CC;} </style><a href=\"%1\">%2</a>")
            .arg(OpenLink, m_file.fileName().toHtmlEscaped()));
    m_ui->showInFolderLabel->setText(
        QStringLiteral("<style> a {color:#777777;} </style><a href=\"%1\">%2</a>")
            .arg(ShowInFolderLink, tr("Show in folder")));
}

void DownloadWidget::linkActivated(const QString& link)
{
    // Tokens are compared without regard to case; any other link is ignored.
    if (link.compare(OpenLink, Qt::CaseInsensitive) == 0)
        QDesktopServices::openUrl(QUrl::fromLocalFile(m_file.absoluteFilePath()));
    else if (link.compare(ShowInFolderLink, Qt::CaseInsensitive) == 0)
        QDesktopServices::openUrl(QUrl::fromLocalFile(m_file.absolutePath()));
}

void DownloadWidget::open()
{
    linkActivated(OpenLink);
}

void DownloadWidget::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    m_bytesReceived = bytesReceived;
    // A negative total means unknown: the bar goes back to busy and the total is kept as 0.
    if (bytesTotal < 0) {
        m_bytesTotal = 0;
        m_ui->progressBar->setValue(0);
        m_ui->progressBar->setMaximum(0);
    } else {
        m_bytesTotal = bytesTotal;
        // The bar holds ints: scale both ends alike for files of 2 GiB and more.
        int shift = 0;
        // For 6 GiB (6442450944), shift 1 gives 3221225472, still above INT_MAX, and shift 2 gives
        // 1610612736, so both ends are divided by 4. The received count is first bounded to
        // 0..total.
        while ((bytesTotal >> shift) > INT_MAX)
            ++shift;
        m_ui->progressBar->setMaximum(static_cast<int>(bytesTotal >> shift));
        m_ui->progressBar->setValue(static_cast<int>(qBound<qint64>(0, bytesReceived, bytesTotal) >> shift));
    }
    updateInfoLabel();
}

void DownloadWidget::updateInfoLabel()
{
    // The progress text takes the elapsed time, read from the injected clock when one is set.
    const QString text = downloadedSuccessfully()
        ? DownloadTexts::finishedText(m_bytesReceived, m_bytesTotal)
        : DownloadTexts::progressText(m_bytesReceived, m_bytesTotal, elapsedMs());
    m_ui->downloadInfoLabel->setText(text);
}

void DownloadWidget::stop()
{
    hideStopButton();
    // The stop button is hidden before cancelling, so the manager sees the row as inactive when
    // statusChanged arrives.
    if (m_item)
        m_item->cancel();
    emit statusChanged();
}

void DownloadWidget::finished()
{
    if (m_item) {
        const int state = m_item->state();
        // Cancelled and interrupted ends only change the label, then return before hiding anything
        // or emitting statusChanged.
        if (state == DownloadItem::DownloadCancelled) {
            m_ui->downloadInfoLabel->setText(tr("Download cancelled"));
            return;
        }
        if (state == DownloadItem::DownloadInterrupted) {
            m_ui->downloadInfoLabel->setText(tr("Download interrupted"));
            return;
        }
    }
    m_ui->progressBar->hide();
    hideStopButton();
    updateInfoLabel();
    emit statusChanged();
}

void DownloadWidget::hideStopButton()
{
    // Updates are paused so that the disable and the hide repaint once.
    setUpdatesEnabled(false);
    m_ui->stopButton->setEnabled(false);
    m_ui->stopButton->hide();
    setUpdatesEnabled(true);
    // isActive reads the stop button, so from here on the row no longer counts as active.
    m_ended = true;
}

bool DownloadWidget::downloadedSuccessfully() const
{
    // A completed item answers true; otherwise the result is m_ended, which hideStopButton sets.
    if (m_item && m_item->isFinished() && m_item->state() == DownloadItem::DownloadCompleted)
        return true;
    return m_ended;
}

bool DownloadWidget::isActive() const
{
    return m_ui->stopButton->isEnabled();
}

bool DownloadWidget::isProgressBarShown() const
{
    // Visibility is taken relative to this row, so the answer holds before the row itself is on
    // screen.
    return m_ui->progressBar->isVisibleTo(this);
}

QUrl DownloadWidget::url() const
{
    return m_url;
}

void DownloadWidget::setUrl(const QUrl& url)
{
    m_url = url;
}

QFileInfo DownloadWidget::file() const
{
    return m_file;
}

void DownloadWidget::setFile(const QString& path)
{
    m_file.setFile(path);
}

QString DownloadWidget::infoText() const
{
    return m_ui->downloadInfoLabel->text();
}

void DownloadWidget::setFileIcon(const QPixmap& pixmap)
{
    m_ui->fileIcon->setPixmap(pixmap);
}

void DownloadWidget::showRestored()
{
    hideStopButton();
    m_ui->progressBar->hide();
    // Refreshed so existence and size are read from disk now; a missing file shows size 0.
    m_file.refresh();
    m_ui->downloadInfoLabel->setText(DownloadTexts::dataString(m_file.exists() ? m_file.size() : 0));
    updateLinkLabels();
}

void DownloadWidget::setClock(std::function<qint64()> clock)
{
    m_clock = std::move(clock);
    // The start is taken when the clock is set, so elapsedMs counts from here. A null clock falls
    // back to the elapsed timer started in init.
    m_clockStart = m_clock ? m_clock() : 0;
}

qint64 DownloadWidget::elapsedMs() const
{
    if (m_clock)
        return m_clock() - m_clockStart;
    return m_downloadTime.isValid() ? m_downloadTime.elapsed() : 0;
}
