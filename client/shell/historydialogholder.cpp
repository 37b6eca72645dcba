/*
 * Holds at most one history dialog, built from entries grouped by day. Every close first detaches
 * the dialog, then frees it through deleteLater, so the dialog is never deleted inside its own
 * signal.
 */
#include "historydialogholder.h"

#include "historyinfo.h"

HistoryDialogHolder::HistoryDialogHolder(QObject* parent)
    : QObject(parent)
{
}

HistoryDialogHolder::~HistoryDialogHolder()
{
    // QPointer answers null once the dialog is gone, and deleting null does nothing.
    delete m_dialog.data();
}

historyinfo* HistoryDialogHolder::Open(const QList<HistoryParam>& entries, QWidget* parent)
{
    Close();
    HistoryDayMap days;
    GroupHistoryByDay(entries, days);
    m_dialog = new historyinfo(days, 10, parent);
    connect(m_dialog, &historyinfo::closeSelfWindow, this, &HistoryDialogHolder::Release);
    connect(m_dialog, &historyinfo::SelectUrl, this, &HistoryDialogHolder::SelectUrl);
    m_dialog->setModal(true);
    m_dialog->show();
    return m_dialog;
}

void HistoryDialogHolder::Close()
{
    if (historyinfo* dialog = Detach()) {
        dialog->close();
        dialog->deleteLater();
    }
}

void HistoryDialogHolder::Release()
{
    if (historyinfo* dialog = Detach())
        dialog->deleteLater();
}

historyinfo* HistoryDialogHolder::Detach()
{
    historyinfo* dialog = m_dialog;
    m_dialog = nullptr;
    // Cut so that a detached dialog's later signals reach neither Release nor SelectUrl.
    if (dialog)
        disconnect(dialog, nullptr, this, nullptr);
    return dialog;
}
