// Placeholder definitions so the daemon links while the commands to the CPU node are being built;
// removed when they land.
#include "hub/machine/machine.h"

void send_cpu_change_exam(const PcMessage *) {}
void send_cpu_change_kV_mA(const PcMessage *) {}
void send_cpu_change_PatType(const PcMessage *) {}
void send_cpu_change_PatSize(const PcMessage *) {}
void send_cpu_change_PatDent(const PcMessage *) {}
void send_cpu_lock_kbd(std::uint8_t) {}
void send_on_off_time_to_cpu(const std::uint8_t *) {}
void request_on_off_time_to_cpu() {}
