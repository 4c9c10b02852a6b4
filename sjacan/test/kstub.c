/* The kernel stand-in: records what the driver asks for, models line 17 and time. */
#include <stdio.h>
#include <stdlib.h>

#include "kstub/kstub.h"
#include "sja_model.h"

#define IMMR_PHYS	0xE0000000UL
#define IMMR_SIZE	0x100000UL

struct kstub_state kstub;
unsigned long jiffies;

struct mapping {
	int live;
	unsigned long phys;
	size_t size;
	uintptr_t virt;
};

static struct mapping maps[8];

void kstub_reset(void)
{
	memset(&kstub, 0, sizeof(kstub));
	memset(maps, 0, sizeof(maps));
	kstub.hook_at = -1;
	/* start near the wrap so that jiffies comparisons must be wrap-safe */
	jiffies = (unsigned long)-100;
}

void kstub_fault(const char *fmt, ...)
{
	va_list ap;

	kstub.faults++;
	if (kstub.faults == 1) {
		va_start(ap, fmt);
		vsnprintf(kstub.fault_msg, sizeof(kstub.fault_msg), fmt, ap);
		va_end(ap);
	}
}

int printk(const char *fmt, ...)
{
	size_t len = strlen(kstub.log);
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = vsnprintf(kstub.log + len, sizeof(kstub.log) - len, fmt, ap);
	va_end(ap);
	return n;
}

int printk_ratelimit(void)
{
	if (kstub.log_lines >= KSTUB_LOG_LIMIT)
		return 0;
	kstub.log_lines++;
	return 1;
}

static void might_sleep(const char *what)
{
	if (kstub.spin_held || kstub.irqs_off)
		kstub_fault("%s while atomic", what);
}

/* ---- I/O memory ---- */

void *ioremap(unsigned long phys, size_t size)
{
	for (int i = 0; i < 8; i++) {
		if (!maps[i].live) {
			maps[i] = (struct mapping){ 1, phys, size,
				(uintptr_t)(i + 1) << 32 };
			kstub.live_maps++;
			kstub.maps_made++;
			return (void *)maps[i].virt;
		}
	}
	kstub_fault("out of mappings");
	return NULL;
}

void iounmap(void *addr)
{
	for (int i = 0; i < 8; i++) {
		if (maps[i].live && maps[i].virt == (uintptr_t)addr) {
			maps[i].live = 0;
			kstub.live_maps--;
			return;
		}
	}
	kstub_fault("iounmap of %p, not mapped", addr);
}

static bool to_phys(const void *addr, unsigned long *phys)
{
	uintptr_t a = (uintptr_t)addr;

	for (int i = 0; i < 8; i++) {
		if (maps[i].live && a >= maps[i].virt &&
		    a < maps[i].virt + maps[i].size) {
			*phys = maps[i].phys + (unsigned long)(a - maps[i].virt);
			return true;
		}
	}
	kstub_fault("access to %p outside any mapping", addr);
	return false;
}

static void trace(char op, unsigned long phys, u32 val)
{
	if (kstub.ntrace < (int)(sizeof(kstub.trace) / sizeof(kstub.trace[0])))
		kstub.trace[kstub.ntrace++] = (struct kstub_access){ op, phys, val };
}

static void access_done(void)
{
	if (++kstub.naccess == kstub.hook_at && kstub.hook)
		kstub.hook();
}

static int sja_reg(unsigned long phys)
{
	unsigned long off = phys - SJA_MODEL_BASE;

	if (phys < SJA_MODEL_BASE || off % SJA_MODEL_STRIDE ||
	    off / SJA_MODEL_STRIDE >= SJA_MODEL_NREGS) {
		kstub_fault("byte access at %#lx is no controller register", phys);
		return -1;
	}
	return (int)(off / SJA_MODEL_STRIDE);
}

u8 ioread8(const void *addr)
{
	unsigned long phys;
	int reg;
	u8 val;

	if (!to_phys(addr, &phys) || (reg = sja_reg(phys)) < 0)
		return 0xFF;
	val = sja_model_read((unsigned int)reg);
	trace('R', phys, val);
	access_done();
	return val;
}

void iowrite8(u8 val, void *addr)
{
	unsigned long phys;
	int reg;

	if (!to_phys(addr, &phys) || (reg = sja_reg(phys)) < 0)
		return;
	trace('W', phys, val);
	sja_model_write((unsigned int)reg, val);
	access_done();
	/* a level line the write raised interrupts at once */
	kstub_irq_deliver();
}

void iowrite32be(u32 val, void *addr)
{
	unsigned long phys;

	if (!to_phys(addr, &phys))
		return;
	if (phys < IMMR_PHYS || phys >= IMMR_PHYS + IMMR_SIZE || phys % 4)
		kstub_fault("32-bit write at %#lx is no processor register", phys);
	trace('L', phys, val);
}

/* ---- character devices ---- */

int register_chrdev(unsigned int major, const char *name,
		    const struct file_operations *fops)
{
	might_sleep("register_chrdev");
	if (kstub.chrdev_result)
		return kstub.chrdev_result;
	if (kstub.chrdev_registered)
		kstub_fault("device registered twice");
	kstub.chrdev_registered = 1;
	kstub.chrdev_major = major;
	snprintf(kstub.chrdev_name, sizeof(kstub.chrdev_name), "%s", name);
	kstub.fops = fops;
	return 0;
}

void unregister_chrdev(unsigned int major, const char *name)
{
	if (!kstub.chrdev_registered || major != kstub.chrdev_major ||
	    strcmp(name, kstub.chrdev_name))
		kstub_fault("unregister_chrdev(%u, %s) of no such device", major, name);
	kstub.chrdev_registered = 0;
}

/* ---- interrupt line 17, shared with another device ---- */

static irqreturn_t call_handler(void);

int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
		const char *name, void *dev)
{
	might_sleep("request_irq");
	if (irq != KSTUB_IRQ_LINE)
		kstub_fault("request_irq(%u)", irq);
	if (kstub.irq_result)
		return kstub.irq_result;
	if (kstub.irq_requested)
		kstub_fault("line requested twice");
	kstub.irq_requested = 1;
	kstub.irq_handler = handler;
	kstub.irq_dev = dev;
	kstub.irq_flags = flags;
	snprintf(kstub.irq_name, sizeof(kstub.irq_name), "%s", name);
	if (kstub.debug_shirq)
		call_handler();
	kstub_irq_deliver();
	return 0;
}

void free_irq(unsigned int irq, void *dev)
{
	irq_handler_t handler = kstub.irq_handler;

	might_sleep("free_irq");
	if (irq != KSTUB_IRQ_LINE || !kstub.irq_requested || dev != kstub.irq_dev) {
		kstub_fault("free_irq(%u, %p) of a handler not installed", irq, dev);
		return;
	}
	kstub.irq_requested = 0;
	kstub.irq_handler = NULL;
	/* the handler must cope with an interrupt even now, and say it is not its own */
	if (kstub.debug_shirq) {
		kstub.irqs_off = 1;
		kstub.irq_calls++;
		if (handler(KSTUB_IRQ_LINE, dev) == IRQ_NONE)
			kstub.irq_none++;
		kstub.irqs_off = 0;
	}
	kstub_check_line();
}

void disable_irq_nosync(unsigned int irq)
{
	if (irq != KSTUB_IRQ_LINE)
		kstub_fault("disable_irq_nosync(%u)", irq);
	kstub.irq_depth++;
}

void enable_irq(unsigned int irq)
{
	if (irq != KSTUB_IRQ_LINE || kstub.irq_depth == 0) {
		kstub_fault("unbalanced enable_irq(%u)", irq);
		return;
	}
	kstub.irq_depth--;
	kstub_irq_deliver();
}

/* the handler runs with local interrupts off, as in the kernel */
static irqreturn_t call_handler(void)
{
	irqreturn_t ret;

	kstub.irqs_off = 1;
	kstub.irq_calls++;
	ret = kstub.irq_handler(KSTUB_IRQ_LINE, kstub.irq_dev);
	if (ret == IRQ_NONE)
		kstub.irq_none++;
	kstub.irqs_off = 0;
	return ret;
}

void kstub_check_line(void)
{
	/* a level-triggered line nobody clears: "nobody cared", the line is disabled */
	if (sja_model_irq_raised() && !kstub.irq_requested)
		kstub_fault("line 17 asserted with no handler installed");
}

void kstub_irq_deliver(void)
{
	int rounds = 0;

	kstub_check_line();
	if (kstub.foreign_pending && !kstub.irqs_off) {
		kstub.foreign_pending = 0;
		kstub_irq_foreign();
	}
	while (kstub.irq_requested && kstub.irq_depth == 0 && !kstub.irqs_off &&
	       sja_model_irq_raised()) {
		if (++rounds > 100) {
			kstub_fault("interrupt storm on line 17");
			return;
		}
		call_handler();
	}
}

irqreturn_t kstub_irq_foreign(void)
{
	irqreturn_t ret;

	if (kstub.irqs_off) {
		kstub.foreign_pending = 1;
		return IRQ_NONE;
	}
	if (!kstub.irq_requested || kstub.irq_depth)
		return IRQ_NONE;
	ret = call_handler();
	kstub_irq_deliver();
	return ret;
}

/* ---- locks ---- */

void spin_lock_init(spinlock_t *lock)
{
	lock->init = 1;
	lock->held = 0;
}

void spin_lock(spinlock_t *lock)
{
	if (!lock->init)
		kstub_fault("spinlock used before spin_lock_init");
	if (lock->held)
		kstub_fault("spinlock taken twice: deadlock");
	lock->held = 1;
	kstub.spin_held++;
}

void spin_unlock(spinlock_t *lock)
{
	if (!lock->held)
		kstub_fault("spinlock released while free");
	lock->held = 0;
	kstub.spin_held--;
}

unsigned long kstub_irq_save(void)
{
	unsigned long flags = (unsigned long)kstub.irqs_off;

	kstub.irqs_off = 1;
	return flags;
}

void kstub_irq_restore(unsigned long flags)
{
	kstub.irqs_off = (int)flags;
	kstub_irq_deliver();
}

void mutex_init(struct mutex *m)
{
	m->init = 1;
	m->held = 0;
}

void mutex_lock(struct mutex *m)
{
	might_sleep("mutex_lock");
	if (!m->init)
		kstub_fault("mutex used before mutex_init");
	if (m->held)
		kstub_fault("mutex taken twice: deadlock");
	m->held = 1;
}

int mutex_lock_interruptible(struct mutex *m)
{
	mutex_lock(m);
	return 0;
}

void mutex_unlock(struct mutex *m)
{
	if (!m->held)
		kstub_fault("mutex released while free");
	m->held = 0;
}

/* ---- wait queues ---- */

void init_waitqueue_head(wait_queue_head_t *q)
{
	memset(q, 0, sizeof(*q));
	q->init = 1;
}

void wake_up_interruptible(wait_queue_head_t *q)
{
	if (!q->init)
		kstub_fault("wake-up on a queue never initialised");
	q->wakeups++;
}

void wake_up(wait_queue_head_t *q)
{
	wake_up_interruptible(q);
}

void poll_wait(struct file *file, wait_queue_head_t *q, poll_table *pt)
{
	if (!q->init)
		kstub_fault("poll_wait on a queue never initialised");
	if (pt) {
		q->pollers++;
		kstub.polled_queue = q;
	}
}

/* ---- time: sleeping advances the clock and the controller ---- */

unsigned long msecs_to_jiffies(unsigned int ms)
{
	return ((unsigned long)ms * HZ + 999) / 1000;
}

void kstub_advance_us(unsigned long us)
{
	kstub.now_us += us;
	jiffies = (unsigned long)-100 + (unsigned long)(kstub.now_us * HZ / 1000000);
	sja_model_advance(us);
}

/* time runs in small steps, so the controller's interrupts come on time */
long kstub_wait(wait_queue_head_t *q, long timeout)
{
	unsigned long end = jiffies + (unsigned long)timeout;
	int woken = q->wakeups;

	might_sleep("wait_event_timeout");
	if (!q->init)
		kstub_fault("wait on a queue never initialised");
	while (time_after(end, jiffies)) {
		kstub_advance_us(10);
		kstub_irq_deliver();
		if (q->wakeups != woken)
			return time_after(end, jiffies) ? (long)(end - jiffies) : 1;
	}
	kstub.tick_sleeps++;
	return 0;
}

void msleep(unsigned int ms)
{
	might_sleep("msleep");
	kstub.tick_sleeps++;
	/* a sleep lasts at least until the next tick and one more */
	kstub_advance_us((unsigned long)ms * 1000 + 1000000 / HZ);
}

void usleep_range(unsigned long min, unsigned long max)
{
	might_sleep("usleep_range");
	if (min > max)
		kstub_fault("usleep_range(%lu, %lu)", min, max);
	kstub.tick_sleeps++;
	kstub_advance_us(min);
}

/* ---- deferred work ---- */

bool schedule_delayed_work(struct delayed_work *dw, unsigned long delay)
{
	if (!dw->work.func)
		kstub_fault("delayed work scheduled before INIT_DELAYED_WORK");
	if (dw->pending)
		return false;
	dw->pending = 1;
	dw->delay = delay;
	kstub.work = dw;
	return true;
}

bool cancel_delayed_work_sync(struct delayed_work *dw)
{
	bool was = dw->pending;

	might_sleep("cancel_delayed_work_sync");
	dw->pending = 0;
	return was;
}

bool kstub_run_work(void)
{
	struct delayed_work *dw = kstub.work;

	if (!dw || !dw->pending)
		return false;
	kstub_advance_us(dw->delay * 1000000 / HZ);
	dw->pending = 0;
	dw->work.func(&dw->work);
	return true;
}

/* ---- user copies ---- */

static bool user_ok(const void *p)
{
	return (uintptr_t)p >= 4096;
}

unsigned long copy_to_user(void *to, const void *from, unsigned long n)
{
	might_sleep("copy_to_user");
	if (!user_ok(to))
		return n;
	memcpy(to, from, n);
	return 0;
}

unsigned long copy_from_user(void *to, const void *from, unsigned long n)
{
	might_sleep("copy_from_user");
	if (!user_ok(from)) {
		memset(to, 0, n);
		return n;
	}
	memcpy(to, from, n);
	return 0;
}

#ifdef CONFIG_COMPAT
void *compat_ptr(compat_uptr_t uptr)
{
	return uptr == KSTUB_COMPAT_UPTR ? kstub.compat_target : (void *)(uintptr_t)uptr;
}
#endif
