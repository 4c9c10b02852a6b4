// The PC's commands: passed on to the CPU node, answered with reports, or kept for the watchdog.
#include "hub/core/hub_cfg.h"
#include "hub/core/log.h"
#include "hub/lifecycle/cpu_sm.h"
#include "hub/machine/machine.h"
#include "hub/pc/pc.h"
#include "hub/report/pc_link.h"
#include "hub/report/report.h"

namespace {

constexpr std::uint8_t KbdLocked = 1;
constexpr std::uint8_t KbdUnlocked = 0;

// Until the CPU node's first test selection the family word holds the not-initialised family: the
// CPU node cannot take commands yet, so none is passed on.
bool cpu_initialized()
{
    SemLock lock(TcpSem);
    return load_le16(G_HubToPc + hubpc::Family) != CpuNotInitializedFamily;
}

void set_keyboard_lock(std::uint8_t flag)
{
    Cpu_data.kbdLock.store(flag);
    {
        SemLock lock(TcpSem);
        store_le16(G_HubToPc + hubpc::KbdLock, flag);
    }
    send_cpu_lock_kbd(flag);
}

void set_simulated_exam_status(std::uint8_t status)
{
    if (!Hub_Config.simulator)
        return;
    SemLock lock(TcpSem);
    G_HubToPc[hubpc::ExamStatus] = status;
}

void log_event(const char *name, unsigned code)
{
    log_printf("Recived Message from PC... Event: %s! %x\n", name, code);
}

} // namespace

int tcp_server_recive_message(const std::uint8_t *message)
{
    const PcMessage m = decode_pc_message(message);
    const unsigned code = m.event;

    if (!cpu_initialized()) {
        log_printf("Recived Message from PC... Event: %x. CPU NOT INITIALIZED, event forced to PC_WATCHDOG\n",
                   code);
        return 0;
    }
    if (!pc_event_valid(m.event)) {
        always_printf("@@@@@ Recived Message from PC... Event: Error!!! @@@@@ %x\n", code);
        return 0;
    }

    switch (m.event) {
    case PC_WATCHDOG:
        break;
    case PC_CLOSE_SOCKET:
        log_event("PC_CLOSE_SOCKET", code);
        return -1;
    case PC_CHANGE_EXAM:
    case PC_CHANGE_FAMILY:
        log_event(m.event == PC_CHANGE_EXAM ? "PC_CHANGE_EXAM" : "PC_CHANGE_FAMILY", code);
        log_printf("SelFamily: %d; SelExam: %d\n", m.family, m.exam);
        send_cpu_change_exam(&m);
        break;
    case PC_CHANGE_KV_MA:
        log_event("PC_CHANGE_KV_MA", code);
        log_printf("Voltage: %d kV; Current: %d mA\n", m.kv, m.ma);
        send_cpu_change_kV_mA(&m);
        break;
    case PC_CHANGE_PAT_TYPE:
        log_event("PC_CHANGE_PAT_TYPE", code);
        log_printf("SelPatType: %d\n", message[pchub::PatType]);
        send_cpu_change_PatType(&m);
        break;
    case PC_CHANGE_PAT_SIZE:
        log_event("PC_CHANGE_PAT_SIZE", code);
        log_printf("SelPatSize: %d\n", message[pchub::PatSize]);
        send_cpu_change_PatSize(&m);
        break;
    case PC_CHANGE_PAT_DENT:
        log_event("PC_CHANGE_PAT_DENT", code);
        log_printf("SelPatDent: %d\n", message[pchub::PatDent]);
        send_cpu_change_PatDent(&m);
        break;
    case PC_REQ_TIME_START:
        log_event("PC_REQ_TIME_START", code);
        tcp_server_send_start_time();
        break;
    case PC_SET_LAST_CAL_TIME:
        log_event("PC_SET_LAST_CAL_TIME", code);
        tcp_server_set_calibration_time();
        break;
    case PC_REQ_LAST_CAL_TIME:
        log_event("PC_REQ_LAST_CAL_TIME", code);
        tcp_server_send_calibration_time();
        break;
    case PC_LOCK_KEYBORD:
        log_event("PC_LOCK_KEYBORD", code);
        set_keyboard_lock(KbdLocked);
        break;
    case PC_UNLOCK_KEYBORD:
        log_event("PC_UNLOCK_KEYBORD", code);
        set_keyboard_lock(KbdUnlocked);
        break;
    case PC_REQ_REVISION:
        log_event("PC_REQ_REVISION", code);
        tcp_server_send_revision();
        tcp_server_send_CPU_revision();
        break;
    case PC_STATUS:
        verify_PCStatus(m.status);
        break;
    case PC_REQ_MACHINE_CFG:
        log_event("PC_REQ_MACHINE_CFG", code);
        request_machine_cfg();
        break;
    case PC_DEBUG_RX_ON:
        log_event("PC_DEBUG_RX_ON", code);
        set_simulated_exam_status(ExamStatusRunning);
        break;
    case PC_DEBUG_RX_OFF:
        log_event("PC_DEBUG_RX_OFF", code);
        set_simulated_exam_status(ExamStatusIdle);
        break;
    case PC_DEBUG_SET_ON_OFF_TIME:
        log_event("PC_DEBUG_SET_ON_OFF_TIME", code);
        send_on_off_time_to_cpu(message);
        break;
    case PC_DEBUG_GET_ON_OFF_TIME:
        log_event("PC_DEBUG_GET_ON_OFF_TIME", code);
        request_on_off_time_to_cpu();
        break;
    default:
        break;
    }
    return 0;
}
