/*
 * Register-level model of the SJA1000 in PeliCAN mode, as far as the driver
 * relies on it: reset mode and what it gates, the 64-byte receive FIFO with
 * its release and data overrun (standard and extended frames, data and remote
 * requests), the transmit buffer with request, abort and completion, bus-off
 * and the recovery sequence, the interrupt register and the interrupt output;
 * and a controller that is not there at all (every register reads 0xFF).
 */
#ifndef SJA_MODEL_H
#define SJA_MODEL_H

#include "kstub/kstub.h"

#define SJA_MODEL_BASE		0xEC000000UL
#define SJA_MODEL_STRIDE	0x40000UL
#define SJA_MODEL_NREGS		32

enum sja_bus {
	SJA_BUS_ACK,		/* another node acknowledges every frame */
	SJA_BUS_NO_ACK,		/* alone on the bus: frames repeat for ever */
	SJA_BUS_FAULT,		/* shorted bus: bit errors drive the node bus-off */
};

/* frame information bits of sja_model_receive */
#define SJA_FI_FF		0x80	/* extended format, 29-bit identifier */
#define SJA_FI_RTR		0x40	/* remote request: no data bytes */

struct sja_frame {
	u8 info;		/* frame information byte as transmitted */
	u32 id;
	u8 dlc;
	u8 data[8];
	u8 fifo_bytes;		/* what the frame takes in the receive FIFO */
};

struct sja_model {
	u8 mod, ier, btr0, btr1, ocr, test, cdr;
	u8 acr[4], amr[4];
	u8 txbuf[13];		/* frame info, two identifier bytes, eight data */

	/*
	 * receive FIFO: 64 bytes; a standard frame takes 3 plus its data
	 * bytes, an extended one 5 plus them, a remote request none of them
	 */
	struct sja_frame rx[24];
	int rx_count;
	int rx_bytes;
	int dos;		/* data overrun status, until the clear-overrun command */
	int rx_lost;		/* frames the full FIFO dropped */

	/* interrupt flags latched until the interrupt register is read */
	u8 ir_latched;

	int tbs, tcs, tx_pending;
	unsigned long tx_us;	/* time the pending frame has been on the bus */
	/*
	 * Abort lets an attempt on the wire finish: it ends abort_us after the
	 * command (0: the rest of a frame), and succeeds when the bus
	 * acknowledges it or ack_on_abort is set.
	 */
	int aborting;
	unsigned long abort_us, abort_elapsed_us;
	int ack_on_abort;
	struct sja_frame tx_frame;
	int tr_count, at_count;
	struct sja_frame sent[32];
	int nsent;

	enum sja_bus bus;
	int bus_off;
	int recovering;
	unsigned long recover_us;

	/* faults: a register whose read-back differs, a stuck reset bit */
	int bad_reg;		/* -1: none */
	int mod_stuck;		/* -1: none, else the value bit 0 always reads */
	/* PeliCAN-only registers written before PeliCAN mode was selected */
	int basic_mode_writes;
	/* no controller answers (removed, dead, unclocked): reads 0xFF, writes go nowhere */
	int absent;
};

extern struct sja_model sja;

void sja_model_reset(void);
u8 sja_model_read(unsigned int reg);
void sja_model_write(unsigned int reg, u8 val);
void sja_model_advance(unsigned long us);
/* the interrupt output: asserted while any interrupt flag is set */
int sja_model_irq_raised(void);
/*
 * A frame arrives from the bus; info_bits are SJA_FI_* (0: a standard data
 * frame). Frames arriving in reset mode are lost, and so is one that does not
 * fit the FIFO (data overrun).
 */
void sja_model_receive(u32 id, u8 info_bits, u8 dlc, const u8 *data);

#endif /* SJA_MODEL_H */
