// SPDX-License-Identifier: GPL-2.0
/*
 * sjacan: an SJA1000 CAN controller as the character device "can", one
 * 16-byte frame record per read or write. This is the controller and the
 * device; how the controller is reached (the board's local bus, a PCI card)
 * is the business of the glue linked with it (canCore.h).
 */

#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/init.h>
#include <linux/types.h>
#include <linux/errno.h>
#include <linux/string.h>
#include <linux/fs.h>
#include <linux/interrupt.h>
#include <linux/poll.h>
#include <linux/wait.h>
#include <linux/spinlock.h>
#include <linux/mutex.h>
#include <linux/workqueue.h>
#include <linux/jiffies.h>
#include <linux/uaccess.h>
#include <linux/io.h>
#include <linux/compat.h>

#include "canCompat.h"
#include "canCore.h"

#define CAN_NAME		"can"

/* the build's version, as the daemon's --version gives it; Kbuild passes it */
#ifndef SJACAN_VERSION
#define SJACAN_VERSION "unknown"
#endif
MODULE_VERSION(SJACAN_VERSION);

/* the board's fixed major; 0 lets the kernel choose, where 250 is taken */
static int major = 250;
module_param(major, int, 0444);
MODULE_PARM_DESC(major, "character major of \"can\" (0: the kernel chooses)");

/* ioctl request: store the controller's status word, 0 once initialised */
#define CAN_READ_INIT_STATUS	0
#define SJA_STATUS_UNINIT	1

/*
 * Frame record exchanged with user space: native-order 32-bit identifier,
 * length, eight data bytes in bus order, three spare bytes the driver never
 * writes.
 */
#define CAN_REC_SIZE		16
#define CAN_REC_ID		0
#define CAN_REC_LEN		4
#define CAN_REC_DATA		5
#define CAN_REC_FILLED		13
#define CAN_MAX_DLEN		8
#define CAN_SFF_MASK		0x7FFU

/* PeliCAN registers; 16 to 28 are acceptance filter in reset mode, frame buffers otherwise */
#define SJA_MOD			0
#define SJA_CMR			1
#define SJA_SR			2
#define SJA_IR			3
#define SJA_IER			4
#define SJA_BTR0		6
#define SJA_BTR1		7
#define SJA_OCR			8
#define SJA_TEST		9
#define SJA_ACR0		16
#define SJA_AMR0		20
#define SJA_FRAME		16
#define SJA_ID1			17
#define SJA_ID2			18
#define SJA_DATA		19
#define SJA_CDR			31

#define MOD_RM			0x01	/* reset mode */
#define CMR_TR			0x01	/* transmission request */
#define CMR_AT			0x02	/* abort transmission */
#define CMR_RRB			0x04	/* release receive buffer */
#define CMR_CDO			0x08	/* clear data overrun */
#define SR_RBS			0x01	/* a frame waits in the receive buffer */
#define SR_DOS			0x02	/* the receive FIFO overflowed: frames lost */
#define SR_TBS			0x04	/* transmit buffer free */
#define SR_TCS			0x08	/* last requested transmission completed */
#define SR_BS			0x80	/* bus-off */
#define FI_FF			0x80	/* frame information: extended format */
#define FI_RTR			0x40	/* frame information: remote request */
#define FI_DLC			0x0F	/* frame information: length code */
#define IR_RI			0x01	/* a frame waits (follows the FIFO while enabled) */
#define IER_RIE			0x01	/* receive interrupt */
#define IER_TIE			0x02	/* transmit buffer free again */
#define IER_EIE			0x04	/* error or bus status changed: bus-off and back */

/*
 * While a handler is installed: frames, the end of a transmission and
 * bus-off all interrupt; with none installed, nothing may.
 */
#define SJA_IER_OPEN		(IER_RIE | IER_TIE | IER_EIE)

/*
 * Received frames wait in the driver, not in the controller, whose 64-byte
 * FIFO holds from 5 to 21 frames. The reader drains the queue at every
 * wake-up; 64 records ride out a reader held up for a while on a busy bus.
 * A power of two, so the free-running indices wrap cleanly.
 */
#define SJA_RX_QUEUE		64
/* more than the FIFO can hold: bounds a pass whatever the controller shows */
#define SJA_RX_BURST		32
/* what a register reads when no controller answers */
#define SJA_ALL_ONES		0xFF

#define SJA_TEST_PATTERN	0xAA
#define SJA_CDR_VAL		0xC0	/* PeliCAN, comparator bypass, clock out at fosc/2 */
#define SJA_BTR0_VAL		0x41	/* SJW 2, prescaler 2 */
#define SJA_BTR1_VAL		0x3A	/* single sample, TSEG1 11, TSEG2 4: fosc/64 */
#define SJA_OCR_VAL		0x1A	/* normal mode, TX0 push-pull, TX1 floating */

/*
 * A frame of at most 135 bits takes about a millisecond at the board's bit
 * rate; a frame that is not through in 100 ms has no acknowledging node or no
 * bus, and is aborted rather than left to go out late. The writer sleeps
 * until the transmit interrupt, so a burst goes out at bus speed rather
 * than one timer tick (or two, on old kernels) per frame.
 */
#define SJA_TX_TIMEOUT_MS	100
#define SJA_ABORT_TIMEOUT_MS	20
#define SJA_RESTART_DELAY_MS	100

/*
 * Frames lost, and frames the record cannot carry, are counted where that
 * happens (mostly in the handler) and logged from the reader's poll or
 * read: on the board a console line is written synchronously and takes as
 * long as the controller's FIFO lasts, so a line printed by the handler
 * would itself make the next loss. One line per kind at most every 5 s,
 * with the running count, by a limit of the driver's own: the kernel-wide
 * printk budget, spent by others, could swallow the counts for good. The
 * lines are notices, below the board's console level, so that they reach
 * the log but never the serial console; the counts themselves are in
 * /proc/sjacan for whoever watches them.
 */
enum sja_loss {
	SJA_LOSS_FIFO,		/* the controller's FIFO overflowed */
	SJA_LOSS_QUEUE,		/* the driver's queue was full */
	SJA_LOSS_EXTENDED,	/* a 29-bit identifier: the record has 11 bits */
	SJA_LOSS_REMOTE,	/* a remote request: the record has no flag for it */
	SJA_LOSS_KINDS
};

static const char * const sja_loss_text[SJA_LOSS_KINDS] = {
	[SJA_LOSS_FIFO] = "receive overrun in the controller",
	[SJA_LOSS_QUEUE] = "receive queue full, frame dropped",
	[SJA_LOSS_EXTENDED] = "extended frame dropped",
	[SJA_LOSS_REMOTE] = "remote frame dropped",
};

/* each count's name in /proc/sjacan */
static const char * const sja_loss_name[SJA_LOSS_KINDS] = {
	[SJA_LOSS_FIFO] = "rx_overrun",
	[SJA_LOSS_QUEUE] = "rx_queue_full",
	[SJA_LOSS_EXTENDED] = "extended_dropped",
	[SJA_LOSS_REMOTE] = "remote_dropped",
};

#define SJA_PROC_NAME		"sjacan"
/* the file exists, for this load */
static bool sja_proc_made;

#define SJA_LOSS_LOG_MS		5000

/* what a poll or read logs once it has let go of the queue's lock */
struct sja_report {
	unsigned int due;			/* bit per kind */
	unsigned int count[SJA_LOSS_KINDS];
	bool absent;
};

/*
 * The whole driver state. The board has one controller, so there is one
 * static instance; its address is the cookie on the shared interrupt line.
 * Locks, queues and work are set up once per load (sjacan_core_init): a
 * card taken again must not pull them from under a sleeper of the last.
 */
struct sjacan_priv {
	/* how to reach the controller: set when a card is taken, fixed until it goes; open_lock */
	struct sjacan_bus bus;
	/* 0 once the controller passed its set-up; written before the device exists */
	u32 init_status;
	/* the major the device got */
	int major;
	/*
	 * No controller behind the device: before a card is taken and after
	 * it went. Set under open_lock; every path that touches the registers
	 * looks at it under the lock it holds for that (open_lock, tx_lock,
	 * rx_queue_lock, state_lock), and the removal takes each of them
	 * after setting it, so nobody still uses the registers once it ends.
	 */
	atomic_t gone;

	/*
	 * Serialises open, release, and taking and giving back a card; open
	 * and release sleep in request_irq and free_irq.
	 */
	struct mutex open_lock;
	/* openers, 0 or 1; open_lock */
	int Device_Open;
	/* the line was granted at open and is ours to free; open_lock */
	int irq_requested;

	/*
	 * The handler, poll and read all move frames from the controller into
	 * the queue; the lock (with local interrupts off outside the handler)
	 * keeps one at a time on the receive buffer and the queue's head.
	 */
	spinlock_t rx_queue_lock;
	/* interrupt sources enabled in the controller, 0 without a handler; rx_queue_lock */
	u8 ier;
	/* received records, oldest at tail; rx_queue_lock */
	u8 rx_queue[SJA_RX_QUEUE][CAN_REC_FILLED];
	/* free-running: head is written by whoever drains, tail by the reader; rx_queue_lock */
	unsigned int rx_head, rx_tail;
	/* frames lost or refused since load, by kind; rx_queue_lock */
	unsigned int lost[SJA_LOSS_KINDS];
	/* the count each kind had in its last line, and when that was; rx_queue_lock */
	unsigned int lost_logged[SJA_LOSS_KINDS];
	unsigned long lost_logged_at[SJA_LOSS_KINDS];
	/* the controller read all ones, and whether that was logged (once per card); rx_queue_lock */
	bool absent_seen, absent_logged;
	/* pollers waiting for a frame; the queue has a lock of its own */
	wait_queue_head_t can_rd_wait;

	/*
	 * One reader at a time between looking at the oldest record and
	 * consuming it, which a copy to user space (which may sleep) separates.
	 */
	struct mutex rx_lock;
	/*
	 * One writer owns the transmit buffer from loading it to completion or
	 * abort. Held across the bounded wait; the reader never takes it, so a
	 * write does not hold up reception.
	 */
	struct mutex tx_lock;
	/* the writer, woken by the transmit and error interrupts */
	wait_queue_head_t tx_wait;

	/* bus-off bookkeeping and the mode register after load (restart work vs. whoever notices bus-off) */
	spinlock_t state_lock;
	/* a restart is scheduled; state_lock */
	int restart_pending;
	/* bus-off events since load; state_lock */
	unsigned int bus_off_count;
	/* when the last bus-off line was; state_lock */
	unsigned long bus_off_logged_at;
	/* takes the controller out of reset mode a while after bus-off */
	struct delayed_work restart_work;
};

static struct sjacan_priv can_dev = {
	.init_status = SJA_STATUS_UNINIT,
	.gone = ATOMIC_INIT(1),
};

/*
 * All controller register accesses go through these two, so the bus sees
 * single byte accesses with the processor's I/O ordering, wherever the glue
 * put the registers and however far apart.
 */
static u8 read_sja(struct sjacan_priv *priv, unsigned int reg)
{
	return ioread8(priv->bus.regs + reg * priv->bus.stride);
}

static void write_sja(struct sjacan_priv *priv, unsigned int reg, u8 val)
{
	iowrite8(val, priv->bus.regs + reg * priv->bus.stride);
}

/*
 * Writes a register and reads it back, unless the read-back is one of
 * the glue's checks (@check, 0 for none) that its controller cannot pass.
 */
static int sja_write_checked(struct sjacan_priv *priv, unsigned int reg,
			     u8 val, unsigned int check, const char *msg)
{
	write_sja(priv, reg, val);
	if ((priv->bus.checks & check) == check && read_sja(priv, reg) != val) {
		printk(KERN_INFO "%s", msg);
		return -EIO;
	}
	return 0;
}

static int sja_set_reset_mode(struct sjacan_priv *priv, int on)
{
	u8 mod = read_sja(priv, SJA_MOD);

	write_sja(priv, SJA_MOD, on ? mod | MOD_RM : mod & ~MOD_RM);
	if (!!(read_sja(priv, SJA_MOD) & MOD_RM) != !!on) {
		printk(KERN_INFO "can_open: SJA1000_MODE Reset Error!!!\n");
		return -EIO;
	}
	return 0;
}

/*
 * Checks that the controller answers, then programs it for PeliCAN reception
 * of every frame. Stops at the first register that does not hold its value.
 */
static int sja_setup(struct sjacan_priv *priv)
{
	unsigned int i;
	int ret;

	write_sja(priv, SJA_TEST, SJA_TEST_PATTERN);
	if ((priv->bus.checks & SJA_CHECK_TEST) &&
	    read_sja(priv, SJA_TEST) != SJA_TEST_PATTERN) {
		printk(KERN_INFO "can_open: SJA1000_TEST read-write Error :-(!!!@@@@@@@@@\n");
		return -ENODEV;
	}

	ret = sja_set_reset_mode(priv, 1);
	if (ret)
		return ret;

	ret = sja_write_checked(priv, SJA_CDR, SJA_CDR_VAL, 0,
				"can_open: SJA1000_CLK_DIV Error!!!\n");
	if (ret)
		return ret;

	write_sja(priv, SJA_IER, IER_RIE);
	for (i = 0; i < 4; i++)
		write_sja(priv, SJA_ACR0 + i, 0x00);
	for (i = 0; i < 4; i++)
		write_sja(priv, SJA_AMR0 + i, 0xFF);

	ret = sja_write_checked(priv, SJA_BTR0, SJA_BTR0_VAL, SJA_CHECK_TIMING,
				"can_open: SJA1000_BUS_T0 Error!!!\n");
	if (!ret)
		ret = sja_write_checked(priv, SJA_BTR1, SJA_BTR1_VAL, SJA_CHECK_TIMING,
					"can_open: SJA1000_BUS_T1 Error!!!\n");
	if (!ret)
		ret = sja_write_checked(priv, SJA_OCR, SJA_OCR_VAL, SJA_CHECK_OUTPUT,
					"can_open: SJA1000_OUT_CTRL Error!!!\n");

	/*
	 * Line 17 is shared and level-triggered: an output asserted with no
	 * handler installed makes the kernel disable the line for the other
	 * device too. The sources stay off until open installs the handler,
	 * and go off while still in reset mode, before any frame can arrive.
	 */
	write_sja(priv, SJA_IER, 0);
	if (ret)
		return ret;

	return sja_set_reset_mode(priv, 0);
}

/*
 * After bus-off the controller holds itself in reset mode and neither sends
 * nor receives. Leaving reset mode is all a restart takes: the set-up
 * registers keep their values.
 */
static void sja_restart(struct work_struct *work)
{
	struct sjacan_priv *priv = container_of(work, struct sjacan_priv,
						restart_work.work);

	spin_lock(&priv->state_lock);
	if (!atomic_read(&priv->gone))
		write_sja(priv, SJA_MOD, read_sja(priv, SJA_MOD) & ~MOD_RM);
	priv->restart_pending = 0;
	spin_unlock(&priv->state_lock);
}

/*
 * Looks at a status register value for bus-off; a new bus-off (the
 * controller back in reset mode) schedules one restart. Returns true while
 * the controller is off the bus, including the recovery sequence it runs
 * after the restart, and while no controller answers (all ones: there is
 * nothing to restart).
 */
static bool sja_off_bus(struct sjacan_priv *priv, u8 sr)
{
	unsigned int count = 0;
	bool log = false;
	u8 mod;

	if (!(sr & SR_BS))
		return false;

	spin_lock(&priv->state_lock);
	mod = atomic_read(&priv->gone) ? 0 : read_sja(priv, SJA_MOD);
	if (!priv->restart_pending && mod != SJA_ALL_ONES && (mod & MOD_RM)) {
		priv->restart_pending = 1;
		count = ++priv->bus_off_count;
		schedule_delayed_work(&priv->restart_work,
				      msecs_to_jiffies(SJA_RESTART_DELAY_MS));
		/* a bus that keeps failing gets a line per loss period, the running count in it */
		if (jiffies - priv->bus_off_logged_at >= msecs_to_jiffies(SJA_LOSS_LOG_MS)) {
			priv->bus_off_logged_at = jiffies;
			log = true;
		}
	}
	spin_unlock(&priv->state_lock);

	if (log)
		printk(KERN_NOTICE "can: bus-off (%u since load), restarting in %d ms\n",
		       count, SJA_RESTART_DELAY_MS);
	return true;
}

/* the removal of the card wakes the writer and waits for it to let go of the registers */
static bool sja_tx_settled(struct sjacan_priv *priv, u8 bits, u8 *sr)
{
	*sr = 0;
	if (atomic_read(&priv->gone))
		return true;
	*sr = read_sja(priv, SJA_SR);
	return *sr & (bits | SR_BS);
}

/*
 * Sleeps until the status register shows one of @bits or bus-off, for a
 * bounded time. The transmit and error interrupts wake the writer; without
 * the line it looks again at every tick. *sr is the last status seen: one
 * of @bits set, bus-off, or neither on timeout. Returns 0, or -ENODEV once
 * the card is gone. Called with tx_lock held.
 */
static int sja_wait_status(struct sjacan_priv *priv, u8 bits, unsigned int ms,
			   u8 *sr)
{
	unsigned long deadline = jiffies + msecs_to_jiffies(ms) + 1;
	long step;

	for (;;) {
		/* open and release do not run while a write is under way */
		step = priv->irq_requested ? (long)(deadline - jiffies) : 1;
		if (wait_event_timeout(priv->tx_wait,
				       sja_tx_settled(priv, bits, sr),
				       max(step, 1L)))
			break;
		/* old kernels do not look at the condition again after a timeout */
		if (time_after(jiffies, deadline)) {
			if (!atomic_read(&priv->gone))
				*sr = read_sja(priv, SJA_SR);
			break;
		}
	}
	return atomic_read(&priv->gone) ? -ENODEV : 0;
}

static void sja_load_tx(struct sjacan_priv *priv, u32 id, u8 len,
			const u8 *data)
{
	unsigned int i;

	/* frame information: standard format, data frame, length code */
	write_sja(priv, SJA_FRAME, len);
	write_sja(priv, SJA_ID1, (id >> 3) & 0xFF);
	write_sja(priv, SJA_ID2, (id & 0x07) << 5);
	for (i = 0; i < len; i++)
		write_sja(priv, SJA_DATA + i, data[i]);
}

/*
 * Withdraws a frame that did not get through in time, so it can never go out
 * late. A frame already on the wire finishes first; if that attempt succeeds
 * the write succeeded after all.
 */
static int sja_abort_tx(struct sjacan_priv *priv)
{
	int ret;
	u8 sr;

	write_sja(priv, SJA_CMR, CMR_AT);
	ret = sja_wait_status(priv, SR_TBS, SJA_ABORT_TIMEOUT_MS, &sr);
	if (ret)
		return ret;
	if (sja_off_bus(priv, sr))
		return -ENETDOWN;
	if ((sr & SR_TBS) && (sr & SR_TCS))
		return 0;
	return -ETIMEDOUT;
}

static int sja_transmit(struct sjacan_priv *priv, u32 id, u8 len,
			const u8 *data)
{
	int ret;
	u8 sr;

	ret = sja_wait_status(priv, SR_TBS, SJA_TX_TIMEOUT_MS, &sr);
	if (ret)
		return ret;
	if (sja_off_bus(priv, sr))
		return -ENETDOWN;
	if (!(sr & SR_TBS)) {
		/* an earlier frame still holds the buffer: withdraw it; this one is not sent */
		ret = sja_abort_tx(priv);
		return ret ? ret : -ETIMEDOUT;
	}

	sja_load_tx(priv, id, len, data);
	write_sja(priv, SJA_CMR, CMR_TR);

	ret = sja_wait_status(priv, SR_TCS, SJA_TX_TIMEOUT_MS, &sr);
	if (ret)
		return ret;
	if (sja_off_bus(priv, sr))
		return -ENETDOWN;
	if (sr & SR_TCS)
		return 0;
	return sja_abort_tx(priv);
}

/*
 * Takes what is to be logged: each kind of loss whose count moved, at most
 * once per SJA_LOSS_LOG_MS, and an absent controller once. Called with
 * rx_queue_lock held; the caller logs after letting go of it.
 */
static void sja_take_report(struct sjacan_priv *priv, struct sja_report *r)
{
	unsigned long gap = msecs_to_jiffies(SJA_LOSS_LOG_MS);
	unsigned int k;

	r->due = 0;
	for (k = 0; k < SJA_LOSS_KINDS; k++) {
		/* an unsigned difference stays right however long the last line is past */
		if (priv->lost[k] == priv->lost_logged[k] ||
		    jiffies - priv->lost_logged_at[k] < gap)
			continue;
		r->due |= 1U << k;
		r->count[k] = priv->lost[k];
		priv->lost_logged[k] = priv->lost[k];
		priv->lost_logged_at[k] = jiffies;
	}
	r->absent = priv->absent_seen && !priv->absent_logged;
	if (r->absent)
		priv->absent_logged = true;
}

static void sja_log_report(const struct sja_report *r)
{
	unsigned int k;

	for (k = 0; k < SJA_LOSS_KINDS; k++)
		if (r->due & (1U << k))
			printk(KERN_NOTICE "can: %s (%u since load)\n",
			       sja_loss_text[k], r->count[k]);
	if (r->absent)
		printk(KERN_WARNING "can: controller absent (its registers read all ones)\n");
}

/*
 * The counts since load, one "name value" line each. Read without a lock:
 * each is one word that only grows, and the locks they are kept under are
 * the handler's, which a reader of /proc must not hold up.
 */
static int sja_proc_text(char *buf, int size)
{
	const struct sjacan_priv *priv = &can_dev;
	unsigned int k;
	int len = 0;

	for (k = 0; k < SJA_LOSS_KINDS; k++)
		len += scnprintf(buf + len, size - len, "%s %u\n",
				 sja_loss_name[k], priv->lost[k]);
	len += scnprintf(buf + len, size - len, "bus_off %u\n",
			 priv->bus_off_count);
	return len;
}

/*
 * A register that reads all ones may mean that no controller answers at
 * all (removed, dead or unclocked); its mode register then reads 0xFF too,
 * which a working one never does (its top three bits read 0). Called with
 * rx_queue_lock held.
 */
static bool sja_absent(struct sjacan_priv *priv)
{
	if (read_sja(priv, SJA_MOD) != SJA_ALL_ONES)
		return false;
	priv->absent_seen = true;
	return true;
}

/*
 * Takes the frame at the head of the controller's FIFO into the queue and
 * releases it. A full queue keeps what it has: the newest frame is lost.
 * The record holds an 11-bit identifier and has no remote flag, so an
 * extended frame or a remote request is dropped rather than made into a
 * data frame it was not.
 */
static void sja_rx_take(struct sjacan_priv *priv)
{
	unsigned int i;
	u8 info;
	u8 *rec;
	u32 id;

	info = read_sja(priv, SJA_FRAME);
	if (info & (FI_FF | FI_RTR)) {
		priv->lost[info & FI_FF ? SJA_LOSS_EXTENDED : SJA_LOSS_REMOTE]++;
		write_sja(priv, SJA_CMR, CMR_RRB);
		return;
	}
	if (priv->rx_head - priv->rx_tail >= SJA_RX_QUEUE) {
		priv->lost[SJA_LOSS_QUEUE]++;
		write_sja(priv, SJA_CMR, CMR_RRB);
		return;
	}

	rec = priv->rx_queue[priv->rx_head % SJA_RX_QUEUE];
	/* the length code as the bus delivered it, 0 to 15 */
	rec[CAN_REC_LEN] = info & FI_DLC;
	id = (u32)read_sja(priv, SJA_ID1) << 3;
	id |= read_sja(priv, SJA_ID2) >> 5;
	memcpy(rec + CAN_REC_ID, &id, sizeof(id));
	for (i = 0; i < CAN_MAX_DLEN; i++)
		rec[CAN_REC_DATA + i] = read_sja(priv, SJA_DATA + i);
	write_sja(priv, SJA_CMR, CMR_RRB);
	priv->rx_head++;
}

/*
 * Empties the controller's FIFO into the queue, noting an overflow of the
 * FIFO. Each status read also pushes the previous release through the bus.
 * A controller that reads all ones is left alone. Called with
 * rx_queue_lock held and local interrupts off. Returns the last status
 * read.
 */
static u8 sja_rx_drain(struct sjacan_priv *priv)
{
	unsigned int n;
	u8 sr = 0;

	for (n = 0; n < SJA_RX_BURST; n++) {
		sr = read_sja(priv, SJA_SR);
		if (sr == SJA_ALL_ONES && sja_absent(priv))
			break;
		if (sr & SR_DOS) {
			write_sja(priv, SJA_CMR, CMR_CDO);
			priv->lost[SJA_LOSS_FIFO]++;
		}
		if (!(sr & SR_RBS))
			break;
		sja_rx_take(priv);
	}
	return sr;
}

/*
 * The line is shared: the interrupt register says what the controller
 * raised, and only the sources enabled for this handler count. With them
 * off (before open enables them, after release disabled them, or in the
 * extra call a debugging kernel makes) the controller is not even read; a
 * controller that reads all ones raised nothing, so that the kernel can
 * catch a line it holds stuck. Frames go to the queue at once, which lowers
 * the controller's output, so the line never needs masking while the
 * reader is away. Nothing is logged here: see sja_loss.
 */
static irqreturn_t can_irq_handler(int irq, void *dev_id)
{
	struct sjacan_priv *priv = dev_id;
	unsigned int head;
	bool received;
	u8 ir = 0;

	spin_lock(&priv->rx_queue_lock);
	head = priv->rx_head;
	if (priv->ier) {
		ir = read_sja(priv, SJA_IR);
		if (ir == SJA_ALL_ONES && sja_absent(priv))
			ir = 0;
		ir &= priv->ier;
	}
	if (ir & IR_RI)
		sja_rx_drain(priv);
	received = priv->rx_head != head;
	spin_unlock(&priv->rx_queue_lock);

	if (!ir)
		return IRQ_NONE;
	if (received)
		wake_up_interruptible(&priv->can_rd_wait);
	if (ir & ~IR_RI)
		wake_up(&priv->tx_wait);
	return IRQ_HANDLED;
}

static int can_open(struct inode *inode, struct file *file)
{
	struct sjacan_priv *priv = &can_dev;
	unsigned long flags;
	int ret;

	mutex_lock(&priv->open_lock);
	if (atomic_read(&priv->gone)) {
		mutex_unlock(&priv->open_lock);
		return -ENODEV;
	}
	if (priv->Device_Open) {
		mutex_unlock(&priv->open_lock);
		return -EBUSY;
	}
	priv->Device_Open = 1;

	/*
	 * Without the line the device still works: poll and read empty the
	 * controller themselves, and a waiting poll sees frames at its timeout.
	 */
	ret = request_irq(priv->bus.irq, can_irq_handler, IRQF_SHARED, CAN_NAME, priv);
	if (ret) {
		printk(KERN_ALERT "can_open: request_irq returned %d\n", ret);
	} else {
		priv->irq_requested = 1;
		spin_lock_irqsave(&priv->rx_queue_lock, flags);
		priv->ier = SJA_IER_OPEN;
		write_sja(priv, SJA_IER, priv->ier);
		spin_unlock_irqrestore(&priv->rx_queue_lock, flags);
	}
	mutex_unlock(&priv->open_lock);
	return 0;
}

static int can_release(struct inode *inode, struct file *file)
{
	struct sjacan_priv *priv = &can_dev;
	unsigned long flags;

	mutex_lock(&priv->open_lock);
	if (priv->irq_requested) {
		/*
		 * Quiet the controller before the handler goes: a frame that
		 * arrives later waits in the FIFO for the next opener. Reading
		 * the interrupt register drops flags raised before the write.
		 */
		spin_lock_irqsave(&priv->rx_queue_lock, flags);
		priv->ier = 0;
		write_sja(priv, SJA_IER, 0);
		read_sja(priv, SJA_IR);
		spin_unlock_irqrestore(&priv->rx_queue_lock, flags);

		free_irq(priv->bus.irq, priv);
		priv->irq_requested = 0;
	}
	priv->Device_Open--;
	mutex_unlock(&priv->open_lock);
	return 0;
}

/* a device whose card is gone hangs up: its poller wakes, its calls answer -ENODEV */
static sja_poll_t can_poll(struct file *file, poll_table *wait)
{
	struct sjacan_priv *priv = &can_dev;
	struct sja_report report;
	unsigned long flags;
	bool ready, gone;
	u8 sr = 0;

	poll_wait(file, &priv->can_rd_wait, wait);

	/* without the line nothing else empties the controller */
	spin_lock_irqsave(&priv->rx_queue_lock, flags);
	gone = atomic_read(&priv->gone);
	if (!gone)
		sr = sja_rx_drain(priv);
	ready = priv->rx_head != priv->rx_tail;
	sja_take_report(priv, &report);
	spin_unlock_irqrestore(&priv->rx_queue_lock, flags);

	sja_log_report(&report);
	if (gone)
		return SJA_POLLGONE;
	/* a poller comes by at least every few seconds: a bus-off is noticed even when nothing is written */
	sja_off_bus(priv, sr);
	return ready ? SJA_POLLIN : 0;
}

/*
 * Never blocks: 0 when no frame waits. Frames come out in arrival order.
 * The record's spare bytes are left as the caller had them. A frame whose
 * copy to user space fails stays first in the queue for the next read.
 */
static ssize_t can_read(struct file *file, char __user *buf, size_t count,
			loff_t *ppos)
{
	struct sjacan_priv *priv = &can_dev;
	struct sja_report report;
	u8 rec[CAN_REC_FILLED];
	unsigned long flags;
	bool have, gone;
	ssize_t ret;

	if (count < CAN_REC_SIZE)
		return -EINVAL;
	if (mutex_lock_interruptible(&priv->rx_lock))
		return -ERESTARTSYS;

	spin_lock_irqsave(&priv->rx_queue_lock, flags);
	gone = atomic_read(&priv->gone);
	if (!gone && priv->rx_head == priv->rx_tail)
		sja_rx_drain(priv);
	have = !gone && priv->rx_head != priv->rx_tail;
	if (have)
		memcpy(rec, priv->rx_queue[priv->rx_tail % SJA_RX_QUEUE],
		       sizeof(rec));
	sja_take_report(priv, &report);
	spin_unlock_irqrestore(&priv->rx_queue_lock, flags);

	sja_log_report(&report);
	if (gone) {
		ret = -ENODEV;
		goto out_unlock;
	}
	if (!have) {
		ret = 0;
		goto out_unlock;
	}
	if (copy_to_user(buf, rec, sizeof(rec))) {
		ret = -EFAULT;
		goto out_unlock;
	}

	/* drains only add at the head: the record copied is still the oldest */
	spin_lock_irqsave(&priv->rx_queue_lock, flags);
	priv->rx_tail++;
	spin_unlock_irqrestore(&priv->rx_queue_lock, flags);
	ret = CAN_REC_SIZE;

out_unlock:
	mutex_unlock(&priv->rx_lock);
	return ret;
}

/*
 * Sends the record's frame: standard format, its identifier and its first
 * length bytes. Returns 16 once the frame is on the bus; a frame that could
 * not be sent in time is aborted and reported, never left pending.
 */
static ssize_t can_write(struct file *file, const char __user *buf,
			 size_t count, loff_t *ppos)
{
	struct sjacan_priv *priv = &can_dev;
	u8 rec[CAN_REC_SIZE];
	u32 id;
	int ret;

	if (count != CAN_REC_SIZE)
		return -EINVAL;
	if (copy_from_user(rec, buf, CAN_REC_SIZE))
		return -EFAULT;
	memcpy(&id, rec + CAN_REC_ID, sizeof(id));
	if (rec[CAN_REC_LEN] > CAN_MAX_DLEN || id > CAN_SFF_MASK)
		return -EINVAL;

	if (mutex_lock_interruptible(&priv->tx_lock))
		return -ERESTARTSYS;
	ret = sja_transmit(priv, id, rec[CAN_REC_LEN], rec + CAN_REC_DATA);
	mutex_unlock(&priv->tx_lock);

	return ret ? ret : CAN_REC_SIZE;
}

static long can_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	if (atomic_read(&can_dev.gone))
		return -ENODEV;
	if (cmd != CAN_READ_INIT_STATUS)
		return -ENOTTY;
	return put_user(can_dev.init_status, (u32 __user *)arg);
}

#ifdef CONFIG_COMPAT
/* a 32-bit daemon on a 64-bit kernel: the same request, a 32-bit pointer */
static long can_compat_ioctl(struct file *file, unsigned int cmd,
			     unsigned long arg)
{
	return can_ioctl(file, cmd, (unsigned long)compat_ptr(arg));
}
#endif

static const struct file_operations fops = {
	/* the VFS holds the module while the device is open */
	.owner = THIS_MODULE,
	.read = can_read,
	.write = can_write,
	.poll = can_poll,
	.unlocked_ioctl = can_ioctl,
#ifdef CONFIG_COMPAT
	.compat_ioctl = can_compat_ioctl,
#endif
	.open = can_open,
	.release = can_release,
};

void sjacan_core_init(void)
{
	struct sjacan_priv *priv = &can_dev;
	unsigned int k;

	mutex_init(&priv->open_lock);
	mutex_init(&priv->rx_lock);
	mutex_init(&priv->tx_lock);
	spin_lock_init(&priv->rx_queue_lock);
	spin_lock_init(&priv->state_lock);
	init_waitqueue_head(&priv->can_rd_wait);
	init_waitqueue_head(&priv->tx_wait);
	INIT_DELAYED_WORK(&priv->restart_work, sja_restart);
	/* the first loss gets its line at once */
	for (k = 0; k < SJA_LOSS_KINDS; k++)
		priv->lost_logged_at[k] = jiffies - msecs_to_jiffies(SJA_LOSS_LOG_MS);
	priv->bus_off_logged_at = jiffies - msecs_to_jiffies(SJA_LOSS_LOG_MS);
	/* the lines in the log still tell the counts */
	sja_proc_made = sja_proc_create(SJA_PROC_NAME);
	if (!sja_proc_made)
		printk(KERN_WARNING "can: /proc/%s not created\n", SJA_PROC_NAME);
}

void sjacan_core_exit(void)
{
	if (sja_proc_made)
		sja_proc_remove(SJA_PROC_NAME);
	cancel_delayed_work_sync(&can_dev.restart_work);
}

int sjacan_core_start(const struct sjacan_bus *bus)
{
	struct sjacan_priv *priv = &can_dev;
	unsigned long flags;
	int ret;

	mutex_lock(&priv->open_lock);
	/* the card before is gone, but a file of its device may still be open */
	if (priv->Device_Open) {
		printk(KERN_WARNING "can: the device of the card before is still open\n");
		ret = -EBUSY;
		goto out_unlock;
	}

	/* what the card before left behind; the loss counts run on since load */
	priv->bus = *bus;
	priv->init_status = SJA_STATUS_UNINIT;
	spin_lock_irqsave(&priv->rx_queue_lock, flags);
	priv->ier = 0;
	priv->rx_head = 0;
	priv->rx_tail = 0;
	priv->absent_seen = false;
	priv->absent_logged = false;
	spin_unlock_irqrestore(&priv->rx_queue_lock, flags);
	spin_lock(&priv->state_lock);
	priv->restart_pending = 0;
	spin_unlock(&priv->state_lock);

	ret = sja_setup(priv);
	if (ret) {
		printk(KERN_ALERT "Initialization of SJA100 error!!!\n");
		goto out_unlock;
	}
	priv->init_status = 0;

	ret = register_chrdev(major, CAN_NAME, &fops);
	if (ret < 0) {
		printk(KERN_ALERT "Registering can device failed with %d\n",
		       major);
		goto out_unlock;
	}
	priv->major = major ? major : ret;
	atomic_set(&priv->gone, 0);

	/* which build runs, beside the line a technician reads at every load */
	printk(KERN_INFO "can: version %s\n", SJACAN_VERSION);
	printk(KERN_INFO "I was assigned major number %d. Create a device file with: 'mknod /dev/%s c %d 0'.\n",
	       priv->major, CAN_NAME, priv->major);
	ret = 0;

out_unlock:
	mutex_unlock(&priv->open_lock);
	return ret;
}

/*
 * The controller is left receiving, its interrupt sources off. A file still
 * open loses its line and answers -ENODEV from now on; once this returns,
 * nothing of the driver touches the registers or runs later, so the glue
 * may release them.
 */
void sjacan_core_stop(void)
{
	struct sjacan_priv *priv = &can_dev;
	unsigned long flags;

	unregister_chrdev(priv->major, CAN_NAME);

	mutex_lock(&priv->open_lock);
	atomic_set(&priv->gone, 1);
	spin_lock_irqsave(&priv->rx_queue_lock, flags);
	priv->ier = 0;
	write_sja(priv, SJA_IER, 0);
	/* flags raised before the write would hold the line with no handler */
	if (priv->irq_requested)
		read_sja(priv, SJA_IR);
	spin_unlock_irqrestore(&priv->rx_queue_lock, flags);
	if (priv->irq_requested) {
		free_irq(priv->bus.irq, priv);
		priv->irq_requested = 0;
	}
	mutex_unlock(&priv->open_lock);

	/* sleepers look again and find the device gone */
	wake_up_interruptible(&priv->can_rd_wait);
	wake_up(&priv->tx_wait);
	/* a writer lets go of the registers */
	mutex_lock(&priv->tx_lock);
	mutex_unlock(&priv->tx_lock);
	/* a bus-off seen before "gone" was has scheduled its restart by now: cancel it */
	spin_lock(&priv->state_lock);
	spin_unlock(&priv->state_lock);
	cancel_delayed_work_sync(&priv->restart_work);
}
