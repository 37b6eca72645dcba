#pragma once
// Download strategies: one file or clip moved from the device to the local disk, its state
// reported through a handler. CDownloadNormal fetches a recording through the device's
// download stream, CDownloadByPlayback through its playback stream at the highest speed.
// Data in the device's own format is written as it arrives; other formats (by the local
// file's extension) are fed to the player library, whose data record writes the file.
//
// States: 0 idle, 2 downloading, 3 finished, 4 paused, 5 failed. 3 and 5 are final.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <QString>

#include <json/value.h>

#include <foundation/FastDelegate.h>
#include <foundation/HostCalls.h>
#include <foundation/HostContext.h>
#include <foundation/Wait.h>

#include <tolvane/IDevice.h>

#include "writepolicy.h"

class QFile;

namespace Tolvane {

class IDownload {
public:
    enum State { StateIdle = 0, StateDownloading = 2, StateFinished = 3, StatePaused = 4, StateFailed = 5 };
    using StateHandler = fastdelegate::FastDelegate<void(IDownload* download, int state)>;

    IDownload(IDevice* device, const Json::Value& fileInfo, const std::string& folder, const std::string& fileName,
              bool byTime);
    virtual ~IDownload();
    IDownload(const IDownload&) = delete;
    IDownload& operator=(const IDownload&) = delete;

    virtual bool Start() = 0;
    // False when the device refused to stop the transfer: its callbacks may still come.
    virtual bool Stop() = 0;
    // Ends the download and frees it once nothing can call it any more: at once, or, when the
    // device refused to stop its transfer, once the device says the transfer has ended (it
    // keeps the download till then, which reports to no handler any more). Instead of delete.
    virtual void Dispose();
    virtual bool Pause() = 0;
    virtual bool Resume() = 0;
    virtual double GetProgressPercent();
    virtual double GetDownloadedSize();
    virtual int GetState();
    virtual bool SetStateHandler(const StateHandler& handler);
    // Stores the state, then tells the handler.
    virtual void SetState(int state);

    // The player library's data-record type for the file name's extension; 0 = as received.
    static int RecordFormatOf(const std::string& fileName);
    int RecordFormat() const { return m_recordFormat; }

    // The file as it was claimed on disk (links resolved; numbered when the name asked for was
    // taken); empty until it is claimed and once a failure removed it. Any thread.
    std::string SavedPath() const;

protected:
    void SetSavedPath(const std::string& path);

    std::mutex m_handlerLock;  // guards m_handler: the device's threads report too
    StateHandler m_handler;
    std::atomic<int> m_state{StateIdle};
    std::atomic<double> m_progress{0.0};
    std::atomic<uint32_t> m_totalSize{0};
    std::atomic<uint32_t> m_downloadedSize{0};
    IDevice* m_device;
    Json::Value m_fileInfo;
    std::string m_folder;
    std::string m_fileName;
    bool m_byTime;
    std::atomic<int32_t> m_port{0};
    int m_recordFormat;

private:
    mutable std::mutex m_savedLock;
    std::string m_savedPath;
};

class CDownloadNormal : public IDownload {
public:
    CDownloadNormal(HostContext* context, IDevice* device, const Json::Value& fileInfo, const std::string& folder,
                    const std::string& fileName, bool byTime);
    ~CDownloadNormal() override;

    bool Start() override;
    bool Stop() override;
    bool Pause() override;
    bool Resume() override;
    void Dispose() override;

    virtual long StartDeviceTransfer(Json::Value& fileInfo);
    virtual bool StopDeviceTransfer();
    virtual bool OnData(const unsigned char* data, uint32_t size, uint32_t reserved, uint32_t dataType);
    virtual void OnPosition(uint32_t total, int32_t downloaded);

protected:
    // Stop's steps; also run by the destructors, where the transfer is stopped only while
    // a handle is held. False while the device has not stopped the transfer.
    bool Shutdown(bool onlyWithHandle);
    // False when buffered bytes could not be written.
    bool CloseOutput();
    // Puts the whole file under its claimed name.
    bool PlaceOutput();
    // Removes the file written so far; the caller holds the output lock.
    void DiscardOutput();
    void DiscardLockedOutput();
    // One write of a block to the output file; -1 on failure.
    virtual qint64 WriteOutput(const char* data, qint64 size);
    void StartConverting(Json::Value& fileInfo);
    // Lets the player convert what it holds, then ends the record and gives the port back;
    // false when the player stalled with data left or could not write its record (the file
    // is incomplete).
    bool FinishConversion();
    void ReleasePort();
    // A stop or teardown: every wait for the player (feeding, draining) ends at once.
    void Interrupt();
    // Waits the time unless interrupted; false when interrupted.
    bool WaitUnlessInterrupted(std::chrono::milliseconds time);
    bool Interrupted() const { return m_interrupted.Read([](bool interrupted) { return interrupted; }); }

    std::atomic<long> m_handle{0};
    const Foundation::SharedHostContext m_context;  // whole for as long as the download lives
    Foundation::CWaitable<bool> m_interrupted{false};
    DeviceDataDelegate m_dataSink;
    DevicePosDelegate m_positionSink;
    // What the device holds with the transfer (the delegates above live in this download):
    // the download itself once Dispose handed it over, the device not having stopped the
    // transfer; it goes when the device lets go of the transfer.
    struct TransferHold;
    std::shared_ptr<TransferHold> m_hold;
    QFile* m_output = nullptr;
    QString m_outputPath;  // the file being written, once known
    std::unique_ptr<PageFileClaim> m_claim;  // its claim, the folder held open; under m_outputLock
    std::mutex m_outputLock;  // the output file is written on the device's thread
    std::mutex m_stopLock;
    std::mutex m_portLock;  // the port is finished from the stop or from the device's end of data
};

class CDownloadByPlayback : public CDownloadNormal {
public:
    CDownloadByPlayback(HostContext* context, IDevice* device, const Json::Value& fileInfo,
                        const std::string& folder, const std::string& fileName, bool byTime);
    ~CDownloadByPlayback() override;

    long StartDeviceTransfer(Json::Value& fileInfo) override;
    bool StopDeviceTransfer() override;

    // The highest playback speed step the device accepts.
    static constexpr int kFastestStep = 6;
};

}  // namespace Tolvane
