/* Register-level model of the SJA1000 in PeliCAN mode. */
#include "sja_model.h"

#define MOD_RM		0x01
#define CMR_TR		0x01
#define CMR_AT		0x02
#define CMR_RRB		0x04
#define CMR_CDO		0x08
#define IR_RI		0x01
#define IR_TI		0x02
#define IR_EI		0x04
#define IR_DOI		0x08
#define IER_RIE		0x01
#define IER_TIE		0x02
#define IER_EIE		0x04
#define IER_DOIE	0x08
#define RX_FIFO_BYTES	64

/* 135-bit frame at the board's bit rate, and 128 x 11 recessive bits */
#define FRAME_US	540
#define BUS_OFF_US	2000
#define RECOVERY_US	5700

struct sja_model sja;

void sja_model_reset(void)
{
	memset(&sja, 0, sizeof(sja));
	/* hardware reset: reset mode, BasicCAN layout, transmit buffer free */
	sja.mod = MOD_RM;
	sja.tbs = 1;
	/* Minus one switches off both test faults: register 0 is a real register, so zero cannot mean
	   none. */
	sja.bad_reg = -1;
	sja.mod_stuck = -1;
}

static int in_reset(void)
{
	return sja.mod & MOD_RM;
}

static int pelican(void)
{
	/* Bit 7 of the clock divider selects PeliCAN; outside reset mode a write keeps that bit. */
	return sja.cdr & 0x80;
}

static u8 status(void)
{
	/* The error-status bit is set both when bus-off and when no node ever acknowledges. */
	return (sja.rx_count ? 0x01 : 0) | (sja.dos ? 0x02 : 0) |
	       (sja.tbs ? 0x04 : 0) |
	       (sja.tcs ? 0x08 : 0) | (sja.tx_pending ? 0x20 : 0) |
	       (sja.bus_off || sja.bus == SJA_BUS_NO_ACK ? 0x40 : 0) |
	       (sja.bus_off ? 0x80 : 0);
}

/* the receive buffer's window onto the oldest frame, registers 16 to 28 */
static u8 rx_byte(unsigned int reg)
{
	const struct sja_frame *f = &sja.rx[0];
	u8 rtr = f->info & SJA_FI_RTR;
	/* Standard frames keep data from register 19 (16 info, 17 and 18 identifier); extended ones
	   move it to 21. For a standard frame with two bytes, register 20 gives data[1], while 27
	   gives reg - data = 8 and so 0x5A. */
	unsigned int data = 19;

	if (!sja.rx_count)
		return 0x00;
	if (reg == 16)
		return f->info | f->dlc;
	if (f->info & SJA_FI_FF) {
		/* identifier bits 28-21, 20-13, 12-5, then 4-0 with the RTR copy in bit 2 */
		switch (reg) {
		case 17:
			return (u8)(f->id >> 21);
		case 18:
			return (u8)(f->id >> 13);
		case 19:
			return (u8)(f->id >> 5);
		case 20:
			return (u8)((f->id & 0x1F) << 3) | (rtr ? 0x04 : 0);
		}
		data = 21;
	} else if (reg == 17) {
		return (u8)(f->id >> 3);
	} else if (reg == 18) {
		/* RTR copy in bit 4; the low bits are not defined */
		return (u8)((f->id & 7) << 5) | (rtr ? 0x10 : 0) | 0x0A;
	}
	/* a remote request brings no data: the buffer holds whatever it did */
	if (rtr || reg - data >= 8)
		return 0x5A;
	return f->data[reg - data];
}

/* the receive flag follows the FIFO; the others hold until the register is read */
static u8 interrupts(void)
{
	/* The receive flag is computed live, so reading register 3 cannot clear it; it drops only once
	   RRB empties the FIFO or the chip enters reset. */
	u8 ir = sja.ir_latched;

	if ((sja.ier & IER_RIE) && sja.rx_count && !in_reset())
		ir |= IR_RI;
	return ir;
}

/* A flag latches only if its enable is set when the event happens; setting the enable later does
   not reveal it. */
static void latch(u8 flag, u8 enable)
{
	if (sja.ier & enable)
		sja.ir_latched |= flag;
}

/* the transmit buffer is the writer's again: after completion or abort */
static void tx_done(int completed)
{
	sja.tx_pending = 0;
	sja.aborting = 0;
	sja.tbs = 1;
	sja.tcs = completed;
	latch(IR_TI, IER_TIE);
}

static u8 raw_read(unsigned int reg)
{
	u8 ir;

	switch (reg) {
	case 0:
		return sja.mod;
	case 1:
		return 0xFF;
	case 2:
		return status();
	case 3:
		/* Reading the interrupt register hands over the latched flags once and clears them. */
		ir = interrupts();
		sja.ir_latched = 0;
		return ir;
	case 4:
		return sja.ier;
	case 6:
		return sja.btr0;
	case 7:
		return sja.btr1;
	case 8:
		return sja.ocr;
	case 9:
		return sja.test;
	case 31:
		return sja.cdr;
	}
	/* In reset mode registers 16 to 19 are the acceptance code and 20 to 23 the mask; 24 to 28
	   read zero. */
	if (reg >= 16 && reg <= 28) {
		if (!in_reset())
			return rx_byte(reg);
		if (reg < 20)
			return sja.acr[reg - 16];
		if (reg < 24)
			return sja.amr[reg - 20];
	}
	return 0x00;
}

u8 sja_model_read(unsigned int reg)
{
	u8 val;

	if (sja.absent)
		return 0xFF;
	val = raw_read(reg);
	/* A test fault on one register flips bit 0 of its reads; a stuck mode bit overrides the reset
	   bit of every mode read. */
	if ((int)reg == sja.bad_reg)
		val ^= 0x01;
	if (reg == 0 && sja.mod_stuck >= 0)
		val = (u8)((val & ~MOD_RM) | sja.mod_stuck);
	return val;
}

static void command(u8 cmd)
{
	if (in_reset())
		return;
	if (cmd & CMR_TR) {
		sja.tr_count++;
		/* Every request is counted, but one starts only with the buffer free and not bus-off. The
		   identifier uses the standard layout: txbuf[1] 0x24 and txbuf[2] 0x60 give 0x123. */
		if (sja.tbs && !sja.bus_off) {
			sja.tx_frame.info = sja.txbuf[0] & 0xF0;
			sja.tx_frame.dlc = sja.txbuf[0] & 0x0F;
			sja.tx_frame.id = ((u32)sja.txbuf[1] << 3) |
					  (sja.txbuf[2] >> 5);
			memcpy(sja.tx_frame.data, &sja.txbuf[3], 8);
			sja.tbs = 0;
			sja.tcs = 0;
			sja.tx_pending = 1;
			sja.tx_us = 0;
		}
	}
	if (cmd & CMR_AT) {
		sja.at_count++;
		/* A second abort while one runs does not restart its timer. */
		if (sja.tx_pending && !sja.aborting) {
			sja.aborting = 1;
			sja.abort_elapsed_us = 0;
		}
	}
	if ((cmd & CMR_RRB) && sja.rx_count) {
		sja.rx_bytes -= sja.rx[0].fifo_bytes;
		memmove(&sja.rx[0], &sja.rx[1],
			sizeof(sja.rx[0]) * (size_t)(sja.rx_count - 1));
		sja.rx_count--;
	}
	if (cmd & CMR_CDO)
		sja.dos = 0;
}

void sja_model_write(unsigned int reg, u8 val)
{
	int reset = in_reset();

	if (sja.absent)
		return;
	/* Counts writes to the enable, acceptance or transmit registers made before PeliCAN mode was
	   selected. */
	if ((reg == 4 || (reg >= 16 && reg <= 23)) && !pelican())
		sja.basic_mode_writes++;

	switch (reg) {
	case 0:
		if (sja.mod_stuck >= 0)
			return;
		sja.mod = val;
		/* Leaving reset mode while bus-off starts the recovery timer once. */
		if (!(val & MOD_RM) && sja.bus_off && !sja.recovering) {
			sja.recovering = 1;
			sja.recover_us = 0;
		}
		/* Entering reset drops a pending frame without latching the transmit flag or recording it
		   as sent. */
		if ((val & MOD_RM) && sja.tx_pending) {
			sja.tx_pending = 0;
			sja.aborting = 0;
			sja.tbs = 1;
		}
		return;
	case 1:
		command(val);
		return;
	case 4:
		sja.ier = val;
		return;
	case 6:
		if (reset)
			sja.btr0 = val;
		return;
	case 7:
		if (reset)
			sja.btr1 = val;
		return;
	case 8:
		if (reset)
			sja.ocr = val;
		return;
	case 9:
		sja.test = val;
		return;
	case 31:
		sja.cdr = reset ? val : (u8)((sja.cdr & 0x80) | (val & 0x7F));
		return;
	}
	if (reg >= 16 && reg <= 28) {
		if (!reset)
			sja.txbuf[reg - 16] = val;
		else if (reg < 20)
			sja.acr[reg - 16] = val;
		else if (reg < 24)
			sja.amr[reg - 20] = val;
	}
}

static void sent(void)
{
	/* Frames past the record's capacity still complete but are not stored. */
	if (sja.nsent < (int)(sizeof(sja.sent) / sizeof(sja.sent[0])))
		sja.sent[sja.nsent++] = sja.tx_frame;
	tx_done(1);
}

void sja_model_advance(unsigned long us)
{
	if (sja.tx_pending) {
		sja.tx_us += us;
		if (sja.aborting) {
			sja.abort_elapsed_us += us;
			/* An abort time of zero means one frame time; an acknowledging bus still counts the
			   aborted frame as sent. */
			if (sja.abort_elapsed_us >= (sja.abort_us ? sja.abort_us : FRAME_US)) {
				if (sja.bus == SJA_BUS_ACK || sja.ack_on_abort)
					sent();
				else
					tx_done(0);
			}
		} else if (sja.bus == SJA_BUS_ACK && sja.tx_us >= FRAME_US) {
			/* Time adds up across calls: two advances of 300 us reach 600, past 540, and the frame
			   is sent. */
			sent();
		} else if (sja.bus == SJA_BUS_FAULT && sja.tx_us >= BUS_OFF_US) {
			/* error counter past 255: the node leaves the bus */
			sja.tx_pending = 0;
			sja.aborting = 0;
			sja.tbs = 1;
			sja.bus_off = 1;
			sja.recovering = 0;
			sja.mod |= MOD_RM;
			latch(IR_EI, IER_EIE);
		}
	}
	/* recovery needs an idle bus: a shorted one never lets it finish */
	if (sja.recovering && sja.bus != SJA_BUS_FAULT) {
		sja.recover_us += us;
		if (sja.recover_us >= RECOVERY_US) {
			sja.recovering = 0;
			sja.bus_off = 0;
			latch(IR_EI, IER_EIE);
		}
	}
}

int sja_model_irq_raised(void)
{
	return !sja.absent && interrupts() != 0;
}

void sja_model_receive(u32 id, u8 info_bits, u8 dlc, const u8 *data)
{
	/* FIFO cost is header plus data: extended with eight bytes takes 5 + 8 = 13, a standard remote
	   request 3; a length above 8 costs 8. */
	int size = (info_bits & SJA_FI_FF ? 5 : 3) +
		   (info_bits & SJA_FI_RTR ? 0 : dlc > 8 ? 8 : dlc);
	struct sja_frame *f;

	if (sja.absent || in_reset())
		return;
	/* Four 13-byte frames fill 52 bytes; a fifth would reach 65, so it is lost and overrun is
	   flagged. */
	if (sja.rx_bytes + size > RX_FIFO_BYTES) {
		sja.rx_lost++;
		sja.dos = 1;
		latch(IR_DOI, IER_DOIE);
		return;
	}
	sja.rx_bytes += size;
	f = &sja.rx[sja.rx_count++];
	f->info = info_bits;
	f->id = id;
	f->dlc = dlc;
	f->fifo_bytes = (u8)size;
	/* Always copies eight bytes, so the caller's buffer needs eight whatever the length. */
	memcpy(f->data, data, 8);
}
