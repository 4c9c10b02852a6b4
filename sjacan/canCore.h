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

/*
 * Checks and sets up the controller, then registers the character device
 * under the module's "major" (250 unless given; 0: the kernel chooses) and
 * logs the major it got. Returns 0, or a negative error code with the
 * device not registered; the registers stay the glue's to release.
 */
int sjacan_core_start(const struct sjacan_bus *bus);

/* Unregisters the device and quiets the controller's interrupt sources. */
void sjacan_core_stop(void);

#endif /* SJACAN_CORE_H */
