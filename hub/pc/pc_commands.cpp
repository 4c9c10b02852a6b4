// The PC's commands: passed on to the CPU node, answered with reports, or kept for the watchdog.
#include <iterator>

#include "hub/core/hub_cfg.h"
#include "hub/core/log.h"
#include "hub/lifecycle/cpu_sm.h"
#include "hub/machine/machine.h"
#include "hub/pc/pc.h"
#include "hub/report/pc_link.h"
#include "hub/report/report.h"

namespace {

// The flag goes three ways in set_keyboard_lock: into Cpu_data.kbdLock, into the image's KbdLock
// word and into the frame for the CPU node.
constexpr std::uint8_t KbdLocked = 1;
constexpr std::uint8_t KbdUnlocked = 0;

// Until the CPU node's first test selection the family word holds the not-initialised family: the
// CPU node cannot take commands yet, so none is passed on.
bool cpu_initialized()
{
    // The family word is read under TcpSem because the CAN receive thread writes the CPU node's
    // selection into the same image.
    SemLock lock(TcpSem);
    return load_le16(G_HubToPc + hubpc::Family) != CpuNotInitializedFamily;
}

// TcpSem is held only for the image write and is released before the frame is queued, so queueing
// for the CAN bus never runs under it.
void set_keyboard_lock(std::uint8_t flag)
{
    Cpu_data.kbdLock.store(flag);
    {
        SemLock lock(TcpSem);
        store_le16(G_HubToPc + hubpc::KbdLock, flag);
    }
    send_cpu_lock_kbd(flag);
}

void log_event(const char *name, unsigned code)
{
    log_printf("Recived Message from PC... Event: %s! %x\n", name, code);
}

// What one PC event does: 0 keeps the link, -1 asks the server thread to close it.
using PcAction = int (*)(const PcMessage &m, const std::uint8_t *message);

// Also the action for PC_CHANGE_FAMILY: both send the family and the exam together in one
// change-exam frame.
int change_exam(const PcMessage &m, const std::uint8_t *)
{
    log_printf("SelFamily: %d; SelExam: %d\n", m.family, m.exam);
    send_cpu_change_exam(&m);
    return 0;
}

int change_kv_ma(const PcMessage &m, const std::uint8_t *)
{
    log_printf("Voltage: %d kV; Current: %d mA\n", m.kv, m.ma);
    send_cpu_change_kV_mA(&m);
    return 0;
}

// The selected value is read from the raw message only for the log line; the frame that is sent
// carries the command alone. The same holds for size and dentition.
int change_pat_type(const PcMessage &m, const std::uint8_t *message)
{
    log_printf("SelPatType: %d\n", message[pchub::PatType]);
    send_cpu_change_PatType(&m);
    return 0;
}

int change_pat_size(const PcMessage &m, const std::uint8_t *message)
{
    log_printf("SelPatSize: %d\n", message[pchub::PatSize]);
    send_cpu_change_PatSize(&m);
    return 0;
}

int change_pat_dent(const PcMessage &m, const std::uint8_t *message)
{
    log_printf("SelPatDent: %d\n", message[pchub::PatDent]);
    send_cpu_change_PatDent(&m);
    return 0;
}

// The debug exam status commands act only on a simulated board.
bool simulated() { return Hub_Config.simulator != 0; }

// next_interval reads this byte to pick the keep-alive interval: while it is ExamStatusRunning and
// the PC status is not idle, the link is polled every pollButtonTime_usec instead of every
// pollTime seconds.
void set_simulated_exam_status(std::uint8_t status)
{
    SemLock lock(TcpSem);
    G_HubToPc[hubpc::ExamStatus] = status;
}

// Every PC event: whether its name is logged first, the condition its action needs (none: always), and
// the action. The guard of the whole table is the CPU node's first test selection (cpu_initialized).
struct PcEventHandling {
    PcEvent code;
    bool logged;
    bool (*guard)();
    PcAction action;
};

// handling_of scans this in order and takes the first entry with the event's code; the
// static_assert compares counts only, so every event needs exactly one entry.
constexpr PcEventHandling Handling[] = {
    {PC_WATCHDOG, false, nullptr, [](const PcMessage &, const std::uint8_t *) { return 0; }},
    {PC_CLOSE_SOCKET, true, nullptr, [](const PcMessage &, const std::uint8_t *) { return -1; }},
    {PC_CHANGE_EXAM, true, nullptr, change_exam},
    {PC_CHANGE_KV_MA, true, nullptr, change_kv_ma},
    {PC_CHANGE_FAMILY, true, nullptr, change_exam},
    {PC_CHANGE_PAT_TYPE, true, nullptr, change_pat_type},
    {PC_CHANGE_PAT_SIZE, true, nullptr, change_pat_size},
    {PC_CHANGE_PAT_DENT, true, nullptr, change_pat_dent},
    {PC_REQ_TIME_START, true, nullptr,
     [](const PcMessage &, const std::uint8_t *) {
         tcp_server_send_start_time();
         return 0;
     }},
    {PC_SET_LAST_CAL_TIME, true, nullptr,
     [](const PcMessage &, const std::uint8_t *) {
         tcp_server_set_calibration_time();
         return 0;
     }},
    {PC_REQ_LAST_CAL_TIME, true, nullptr,
     [](const PcMessage &, const std::uint8_t *) {
         tcp_server_send_calibration_time();
         return 0;
     }},
    {PC_LOCK_KEYBORD, true, nullptr,
     [](const PcMessage &, const std::uint8_t *) {
         set_keyboard_lock(KbdLocked);
         return 0;
     }},
    {PC_UNLOCK_KEYBORD, true, nullptr,
     [](const PcMessage &, const std::uint8_t *) {
         set_keyboard_lock(KbdUnlocked);
         return 0;
     }},
    {PC_REQ_REVISION, true, nullptr,
     [](const PcMessage &, const std::uint8_t *) {
         tcp_server_send_revision();
         tcp_server_send_CPU_revision();
         return 0;
     }},
    {PC_STATUS, false, nullptr,
     [](const PcMessage &m, const std::uint8_t *) {
         // Acts only on a change: idle sets the sensor-ready output to 1, active sets it to 0, and
         // any other value is only recorded.
         verify_PCStatus(m.status);
         return 0;
     }},
    {PC_REQ_MACHINE_CFG, true, nullptr,
     [](const PcMessage &, const std::uint8_t *) {
         request_machine_cfg();
         return 0;
     }},
    {PC_DEBUG_RX_ON, true, simulated,
     [](const PcMessage &, const std::uint8_t *) {
         set_simulated_exam_status(ExamStatusRunning);
         return 0;
     }},
    {PC_DEBUG_RX_OFF, true, simulated,
     [](const PcMessage &, const std::uint8_t *) {
         set_simulated_exam_status(ExamStatusIdle);
         return 0;
     }},
    {PC_DEBUG_SET_ON_OFF_TIME, true, nullptr,
     [](const PcMessage &, const std::uint8_t *message) {
         // The whole raw message is passed because send_on_off_time_to_cpu takes the time from its
         // pchub::OnOffTime offset.
         send_on_off_time_to_cpu(message);
         return 0;
     }},
    {PC_DEBUG_GET_ON_OFF_TIME, true, nullptr,
     [](const PcMessage &, const std::uint8_t *) {
         request_on_off_time_to_cpu();
         return 0;
     }},
};
static_assert(std::size(Handling) == std::size(PcEvents), "every PC event is handled");

const PcEventHandling *handling_of(std::uint16_t event)
{
    for (const PcEventHandling &h : Handling)
        if (h.code == event)
            return &h;
    return nullptr;
}

} // namespace

int tcp_server_recive_message(const std::uint8_t *message)
{
    const PcMessage m = decode_pc_message(message);
    const unsigned code = m.event;

    // This is checked before validity, so until the first test selection every message, a close
    // request or an unknown code included, only gets this log line and keeps the link.
    if (!cpu_initialized()) {
        log_printf("Recived Message from PC... Event: %x. CPU NOT INITIALIZED, event forced to PC_WATCHDOG\n",
                   code);
        return 0;
    }
    // An unknown code is reported with always_printf rather than the log, and the link is kept.
    if (!pc_event_valid(m.event)) {
        always_printf("@@@@@ Recived Message from PC... Event: Error!!! @@@@@ %x\n", code);
        return 0;
    }

    const PcEventHandling *h = handling_of(m.event);
    // Reached only by a valid code with no entry; it is dropped without a log line.
    if (h == nullptr)
        return 0;
    // The name is logged before the guard runs, so a debug exam status command on a board that is
    // not simulated leaves a log line but changes nothing.
    if (h->logged)
        log_event(pc_event_name(m.event), code);
    if (h->guard != nullptr && !h->guard())
        return 0;
    // The result goes to handle_received, where -1 stops the receive and drops any bytes after
    // this message along with the link.
    return h->action(m, message);
}
