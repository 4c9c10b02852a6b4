// Placeholder definitions so the daemon links while the Ethernet self-test is being built; removed when
// it lands.
#include "hub/pc/pc.h"

int eth_tx_test() { return 100; }
int read_tx_packet() { return -1; }
void reset_eth() {}
void SetMac() {}
