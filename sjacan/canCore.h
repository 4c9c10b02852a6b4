/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Between the controller core (the character device "can" and the SJA1000's
 * handling) and the glue that knows how to reach one controller: the board's
 * local bus, or a PCI card. Each glue is linked with the core into a module
 * of its own.
 */
#ifndef SJACAN_CORE_H
#define SJACAN_CORE_H

/* needs only __iomem, which every kernel header brings: include after them */

/* load-time read-back checks; a glue turns off those its controller cannot pass */
#define SJA_CHECK_TEST		0x01	/* test register holds a pattern */
#define SJA_CHECK_TIMING	0x02	/* bus timing 0 and 1 hold their values */
#define SJA_CHECK_OUTPUT	0x04	/* output control holds its value */
#define SJA_CHECK_ALL		(SJA_CHECK_TEST | SJA_CHECK_TIMING | SJA_CHECK_OUTPUT)

/* how the core reaches its controller, filled in by the glue before sjacan_core_start */
struct sjacan_bus {
	void __iomem *regs;	/* register 0 */
	unsigned int stride;	/* bytes from one register to the next */
	int irq;		/* the controller's interrupt line, possibly shared */
	unsigned int checks;	/* SJA_CHECK_* */
};

/* Sets up the core's locks and queues: once per load, before anything else. */
void sjacan_core_init(void);

/* At unload, after the last sjacan_core_stop: nothing of the core runs later. */
void sjacan_core_exit(void);

/*
 * Takes a controller: checks and sets it up, then registers the character
 * device under the module's "major" (250 unless given; 0: the kernel
 * chooses) and logs the major it got. Returns 0, or a negative error code
 * with the device not registered (-EBUSY while a file of the controller
 * before is still open); the registers stay the glue's to release. Sleeps.
 */
int sjacan_core_start(const struct sjacan_bus *bus);

/*
 * Gives the controller back, open or not: unregisters the device, quiets
 * the controller's interrupt sources, frees the line and cancels a pending
 * restart. A file still open answers -ENODEV from then on. Once it returns
 * the core no longer touches the registers. Sleeps.
 */
void sjacan_core_stop(void);

#endif /* SJACAN_CORE_H */
