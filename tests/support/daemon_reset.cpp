#include "support/daemon_reset.h"

#include <cstring>

#include "hub/app/app.h"
#include "hub/can/can.h"
#include "hub/core/core.h"
#include "hub/gpio/gpio.h"
#include "hub/lifecycle/cpu_sm.h"
#include "hub/lifecycle/machine_facts.h"
#include "hub/machine/machine.h"
#include "hub/pc/pc.h"
#include "hub/report/pc_link.h"
#include "hub/report/report.h"

void reset_daemon_globals()
{
    Hub_Config = HubConfigDefaults;
    // The receive thread's routing to the two node handlers, as start-up sets it.
    hub_route_can_nodes();

    Cpu_data.state.store(CPU_INIT);
    Cpu_data.kbdLock.store(0);
    Cpu_data.reserved.store(0);
    Cpu_data.request.store(0);
    Cpu_data.tempWarning.store(0);
    CPU_hw_major_revision.store(0);
    CPU_hw_minor_revision.store(0);
    CPU_sw_major_revision.store(0);
    CPU_sw_minor_revision.store(0);
    CPU_sw_revision.store(0);
    Start_Time.store(DateTime{});
    MachineCfg.store(0);
    MyIp.store(0);
    MyNm.store(0);
    Calibration_Time = {};
    LocalPcStatus = 0;

    // A clear that asks for acknowledgement completes and acknowledges both lines, which leaves their
    // acknowledgement state at "nothing asked". The PC's link is set aside meanwhile, so the clear's
    // messages reach no PC.
    int link = -1;
    {
        SemLock lock(TcpSem);
        link = clientSocket;
        pc_link_detach();
    }
    clear_display_lines(1);
    {
        SemLock lock(TcpSem);
        if (link >= 0)
            pc_link_attach(link);
        std::memset(G_HubToPc, 0, sizeof G_HubToPc);
        std::memcpy(G_HubToPc + hubpc::MachineName, HubMachineName, hubpc::MachineNameLength);
        store_le16(G_HubToPc + hubpc::Family, CpuNotInitializedFamily);
        tvLogIndex = 0;
        std::memset(tvLog, 0, sizeof tvLog);
        tvLogR = {};
    }
    {
        SemLock lock(CanTxSem);
        std::memset(CanTxBuf, 0, sizeof CanTxBuf);
        CanTxBufId = 0;
        CanTxBufIdTx = 0;
        CanTxThStatus = ThreadRun;
    }
    {
        SemLock lock(CanRxSem);
        CanRxThStatus = ThreadRun;
    }
    {
        SemLock lock(GpioSem);
        GpioThStatus = ThreadRun;
    }
}
