// SPDX-License-Identifier: GPL-2.0
/*
 * sjacan: the board's SJA1000, on local-bus window 3 of the processor, as
 * the character device "can".
 */

#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/init.h>
#include <linux/types.h>
#include <linux/errno.h>
#include <linux/io.h>

#include "canCore.h"

/*
 * The controller's interrupt, as request_irq numbers it: line 17 of the
 * processor's interrupt controller on the board's kernel; a kernel that
 * maps interrupts (arch/powerpc) gives it another number.
 */
static int irq = 17;
module_param(irq, int, 0444);
MODULE_PARM_DESC(irq, "interrupt number of the controller, as request_irq takes it (default 17)");

/*
 * The processor's internal registers, where the boot loader put them; they
 * open local-bus window 3 onto the controller.
 */
static unsigned long immr = 0xE0000000UL;
module_param(immr, ulong, 0444);
MODULE_PARM_DESC(immr, "physical base of the processor's internal registers (default 0xE0000000)");

#define IMMR_LAWBAR3		0x0038
#define IMMR_LAWAR3		0x003C
#define IMMR_LBC_BR3		0x5018
#define IMMR_LBC_OR3		0x501C
#define IMMR_MAP_SIZE		0x5020
#define LBC_BR3_VAL		0xEC000801	/* base, 8-bit port, GPCM, valid */
#define LBC_OR3_VAL		0xEC000FF7	/* slowest timing the GPCM has */
#define LAWBAR3_VAL		0xEC000000
#define LAWAR3_VAL		0x8000001B	/* enabled, 256 MiB */

/*
 * The controller's register select lines hang on high address lines, so its
 * registers lie 256 KiB apart; 32 of them span 8 MiB.
 */
#define SJA_BASE		0xEC000000UL
#define SJA_REG_STRIDE		0x40000
#define SJA_MAP_SIZE		(32 * SJA_REG_STRIDE)

/* the controller's registers: mapped at load, unmapped at unload */
static void __iomem *sja_regs;

/* a single access of the right width, in the processor's I/O order */
static void write_mem(void __iomem *base, unsigned int offset, u32 val)
{
	iowrite32be(val, base + offset);
}

/*
 * The window is needed only once, so the processor registers are mapped for
 * these four writes and released at once.
 */
static int sja_open_window(void)
{
	void __iomem *regs;

	regs = ioremap(immr, IMMR_MAP_SIZE);
	if (!regs)
		return -ENOMEM;

	write_mem(regs, IMMR_LBC_BR3, LBC_BR3_VAL);
	write_mem(regs, IMMR_LBC_OR3, LBC_OR3_VAL);
	write_mem(regs, IMMR_LAWBAR3, LAWBAR3_VAL);
	write_mem(regs, IMMR_LAWAR3, LAWAR3_VAL);

	iounmap(regs);
	return 0;
}

int __init init_module(void)
{
	/* the board's controller passes every read-back check */
	struct sjacan_bus bus = {
		.stride = SJA_REG_STRIDE,
		.irq = irq,
		.checks = SJA_CHECK_ALL,
	};
	int ret;

	sjacan_core_init();
	ret = sja_open_window();
	if (ret) {
		printk(KERN_ALERT "can: cannot map the local bus registers\n");
		goto out_exit;
	}

	sja_regs = ioremap(SJA_BASE, SJA_MAP_SIZE);
	if (!sja_regs) {
		printk(KERN_ALERT "can: cannot map the controller\n");
		ret = -ENOMEM;
		goto out_exit;
	}

	bus.regs = sja_regs;
	ret = sjacan_core_start(&bus);
	if (ret)
		goto out_unmap;
	return 0;

out_unmap:
	iounmap(sja_regs);
out_exit:
	sjacan_core_exit();
	return ret;
}

void __exit cleanup_module(void)
{
	sjacan_core_stop();
	iounmap(sja_regs);
	sjacan_core_exit();
}

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("SJA1000 CAN controller on the local bus as character device \"can\"");
