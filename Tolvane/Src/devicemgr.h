#pragma once
// The device manager service: owns the module's one device object, publishes the login
// methods to the page and raises "deviceLoginoutSignal" when a login ends (a logout, a
// login of other credentials that ended the open session, the manager going).
//
// Every end of a login takes one order (EndSession): the users of the login let go of it
// ("deviceLoginoutSignal": their play modes stop drawing and close on the closing threads),
// then the device stops every stream of the session and logs out; once that returned no
// callback of the session runs, so the modes' stops hold and the modes are freed as their
// closes end. A login of other credentials ends the open session inside the device, in the
// same stream order, and the users let go right after. The device object itself goes with
// the last share of it: whoever reaches it later than a call of the manager (a retired mode
// still closing, a queued stop, a job) holds one (ShareDevice), so the manager going only
// lets go of its own.
//
// The device pointer is set in the constructor and, when that failed, by the first login;
// the device lock guards only that pointer and is never held while calling the device.
// The manager lets go of its share of the device only in the destructor.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <foundation/ComMethod.h>
#include <foundation/HostContext.h>
#include <foundation/SharedPtr.h>
#include <foundation/Signal.h>

#include <tolvane/IDeviceMgr.h>

namespace Tolvane {

class CDeviceMgr final : public IDeviceMgr {
public:
    using LoginoutSignal = Foundation::CSignal1<long, Foundation::CNolockPolicy>;

    // An empty factory stands for the device library's own.
    CDeviceMgr(HostContext* context, const char* moduleWord,
               Foundation::CSharedPtr<IDeviceFactory> factory = Foundation::CSharedPtr<IDeviceFactory>());
    ~CDeviceMgr() override;
    CDeviceMgr(const CDeviceMgr&) = delete;
    CDeviceMgr& operator=(const CDeviceMgr&) = delete;

    // Creates the service and registers it as "class Tolvane::IDeviceMgr".
    static void CreateSvrObject(HostContext* context, const char* argument);

    bool SetCGISessionID(int id) override;
    IDevice* GetDevice() override;
    IDevice* GetDevice(long loginHandle) override;
    bool LogoutDevice() override;
    IDevice* GetCurrentDevice() override;

    // Published methods.
    int LoginDevice(const char* ip, int port, const char* userName, const char* password, int loginSpacCap);
    int LoginDeviceEx(const char* ip, int port, const char* userName, const char* password, int loginSpacCap,
                      const Json::Value& paramEx);
    Json::Value QueryDeviceSystemInfo();

    LoginoutSignal& DeviceLoginoutSignal() { return m_deviceLoginoutSignal; }

private:
    // The device, made now when there is none yet; null when the factory gives none.
    IDevice* DeviceOrCreate();
    bool EndSession(IDevice* device);
    void Publish(const char* name, Foundation::IComInterface* method);

    std::mutex m_deviceLock;
    std::shared_ptr<IDevice> m_device;  // shared with its later users (see IDevice)
    HostContext* m_context;
    Foundation::CSharedPtr<IDeviceFactory> m_factory;
    std::string m_moduleWord;
    LoginoutSignal m_deviceLoginoutSignal;
    std::vector<Foundation::IComInterface*> m_methods;  // published, owned
};

}  // namespace Tolvane
