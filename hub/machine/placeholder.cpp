// Placeholder definitions so the daemon links while the machine protocol is being built; removed when it
// lands.
#include "hub/lifecycle/cpu_sm.h"
#include "hub/machine/machine.h"

void canRxQsd(const CanFrame *frame)
{
    // State requests already reach the state machine, so the life cycle runs end to end.
    if (can_class(frame->id) == CAN_CLASS_STATE_REQUEST)
        cpu_sm_request(static_cast<std::uint8_t>(frame->id & 0x38u));
}
void canRxDisplay(const CanFrame *) {}
void can_send_PDM_QSD() {}
void can_read_PDM_Display(const CanFrame *) {}

std::atomic<std::uint8_t> CPU_hw_major_revision{0};
std::atomic<std::uint8_t> CPU_hw_minor_revision{0};
std::atomic<std::uint8_t> CPU_sw_major_revision{0};
std::atomic<std::uint8_t> CPU_sw_minor_revision{0};
std::atomic<std::uint16_t> CPU_sw_revision{0};
std::atomic<DateTime> Start_Time{DateTime{}};
std::atomic<std::uint8_t> MachineCfg{0};
std::atomic<std::uint32_t> MyIp{0};
std::atomic<std::uint32_t> MyNm{0};
void reconf_ethernet() {}
