/*
 * User-space stand-in for the kernel interfaces canDev.c uses, so that the
 * module's source runs unchanged in a test process. Register accesses go to
 * the SJA1000 model; everything the driver asks of the kernel is recorded,
 * and misuse (unbalanced interrupt masking, sleeping under a spinlock,
 * accesses outside a mapping, ...) is reported as a fault of the test.
 *
 * Only libc headers that pull in no <linux/...> header may appear here: the
 * stand-in headers shadow the real ones.
 */
#ifndef KSTUB_H
#define KSTUB_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>

#define KERNEL_VERSION(a, b, c) (((a) << 16) + ((b) << 8) + (c))
#ifndef LINUX_VERSION_CODE
#define LINUX_VERSION_CODE KERNEL_VERSION(6, 1, 0)
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;

#define __user
#define __iomem
#define __init
#define __exit
#define __force

#define max(a, b) ((a) > (b) ? (a) : (b))

#define container_of(ptr, type, member) \
	((type *)((char *)(ptr) - offsetof(type, member)))

/* Linux's numbers, spelled out: <errno.h> would pull in <linux/errno.h>. */
#define EIO		5
#define EAGAIN		11
#define ENOMEM		12
#define EFAULT		14
#define EBUSY		16
#define ENODEV		19
#define EINVAL		22
#define ENOTTY		25
#define ENETDOWN	100
#define ETIMEDOUT	110
#define ERESTARTSYS	512

/* module */
struct module;
#define THIS_MODULE ((struct module *)0)
#define MODULE_LICENSE(x)
#define MODULE_DESCRIPTION(x)
int init_module(void);
void cleanup_module(void);

/* printk: levels as the board's kernel spells them */
#define KERN_ALERT	"<1>"
#define KERN_WARNING	"<4>"
#define KERN_INFO	"<6>"
int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int printk_ratelimit(void);
/* the kernel's load limit on log lines: the driver must still keep count */
#define KSTUB_LOG_LIMIT 8

/* I/O memory */
void *ioremap(unsigned long phys, size_t size);
void iounmap(void *addr);
u8 ioread8(const void *addr);
void iowrite8(u8 val, void *addr);
void iowrite32be(u32 val, void *addr);

/* character devices */
struct inode {
	int unused;
};

struct file {
	int unused;
};

typedef struct poll_table_struct {
	int unused;
} poll_table;

#define POLLIN 0x0001
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 16, 0)
typedef unsigned int __poll_t;
#define EPOLLIN ((__poll_t)0x00000001)
#endif

struct file_operations {
	struct module *owner;
	ssize_t (*read)(struct file *, char *, size_t, loff_t *);
	ssize_t (*write)(struct file *, const char *, size_t, loff_t *);
	unsigned int (*poll)(struct file *, poll_table *);
	long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
	long (*compat_ioctl)(struct file *, unsigned int, unsigned long);
	int (*open)(struct inode *, struct file *);
	int (*release)(struct inode *, struct file *);
};

int register_chrdev(unsigned int major, const char *name,
		    const struct file_operations *fops);
void unregister_chrdev(unsigned int major, const char *name);

/* interrupts */
typedef enum irqreturn { IRQ_NONE = 0, IRQ_HANDLED = 1 } irqreturn_t;
typedef irqreturn_t (*irq_handler_t)(int, void *);
#define IRQF_SHARED 0x00000080
int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
		const char *name, void *dev);
void free_irq(unsigned int irq, void *dev);
void disable_irq_nosync(unsigned int irq);
void enable_irq(unsigned int irq);

/* locks */
typedef struct {
	int init;
	int held;
} spinlock_t;

struct mutex {
	int init;
	int held;
};

void spin_lock_init(spinlock_t *lock);
void spin_lock(spinlock_t *lock);
void spin_unlock(spinlock_t *lock);
unsigned long kstub_irq_save(void);
void kstub_irq_restore(unsigned long flags);
#define spin_lock_irqsave(lock, flags) \
	do { (flags) = kstub_irq_save(); spin_lock(lock); } while (0)
#define spin_unlock_irqrestore(lock, flags) \
	do { spin_unlock(lock); kstub_irq_restore(flags); } while (0)

void mutex_init(struct mutex *m);
void mutex_lock(struct mutex *m);
int mutex_lock_interruptible(struct mutex *m);
void mutex_unlock(struct mutex *m);

/* wait queues and poll */
typedef struct {
	int init;
	int wakeups;
	int pollers;
} wait_queue_head_t;

void init_waitqueue_head(wait_queue_head_t *q);
void wake_up_interruptible(wait_queue_head_t *q);
void wake_up(wait_queue_head_t *q);
void poll_wait(struct file *file, wait_queue_head_t *q, poll_table *pt);
/* sleeps until a wake-up on q or the timeout; returns the jiffies left, 0 on timeout */
long kstub_wait(wait_queue_head_t *q, long timeout);
#define wait_event_timeout(wq, cond, timeout) ({ \
	long kstub_left_ = (long)(timeout); \
	bool kstub_cond_; \
	while (!(kstub_cond_ = (cond)) && kstub_left_ > 0) \
		kstub_left_ = kstub_wait(&(wq), kstub_left_); \
	kstub_cond_ ? (kstub_left_ > 0 ? kstub_left_ : 1) : 0; })

/* 32-bit callers on a 64-bit kernel */
#ifdef CONFIG_COMPAT
typedef u32 compat_uptr_t;
void *compat_ptr(compat_uptr_t uptr);
#endif
/* time */
#define HZ 250
extern unsigned long jiffies;
unsigned long msecs_to_jiffies(unsigned int ms);
#define time_after(a, b) ((long)((b) - (a)) < 0)
void msleep(unsigned int ms);
#if LINUX_VERSION_CODE >= KERNEL_VERSION(2, 6, 36)
void usleep_range(unsigned long min, unsigned long max);
#endif

/* deferred work */
struct work_struct {
	void (*func)(struct work_struct *);
};

struct delayed_work {
	struct work_struct work;
	int pending;
	unsigned long delay;
};

#define INIT_DELAYED_WORK(dw, fn) \
	do { (dw)->work.func = (fn); (dw)->pending = 0; (dw)->delay = 0; } while (0)
bool schedule_delayed_work(struct delayed_work *dw, unsigned long delay);
bool cancel_delayed_work_sync(struct delayed_work *dw);

/* user copies: a pointer below 4096 stands for an unmapped user address */
#define KSTUB_BAD_USER_PTR ((void *)16)
unsigned long copy_to_user(void *to, const void *from, unsigned long n);
unsigned long copy_from_user(void *to, const void *from, unsigned long n);
#define put_user(x, ptr) ({ \
	__typeof__(*(ptr)) kstub_v_ = (x); \
	copy_to_user((ptr), &kstub_v_, sizeof(kstub_v_)) ? -EFAULT : 0; })

/* ---- what the tests see of the stand-in ---- */

#define KSTUB_IRQ_LINE 17

struct kstub_access {
	char op;		/* 'R', 'W' (8 bit), 'L' (32-bit write) */
	unsigned long phys;
	u32 val;
};

struct kstub_state {
	/* faults of the code under test; every test fails on any */
	int faults;
	char fault_msg[256];

	char log[4096];		/* every printk, concatenated */
	struct kstub_access trace[512];
	int ntrace;
	int live_maps;
	int maps_made;

	int chrdev_result;	/* what register_chrdev answers */
	int chrdev_registered;
	unsigned int chrdev_major;
	char chrdev_name[16];
	const struct file_operations *fops;

	int irq_result;		/* what request_irq answers */
	int irq_requested;
	irq_handler_t irq_handler;
	void *irq_dev;
	unsigned long irq_flags;
	char irq_name[16];
	int irq_depth;		/* disable depth of the line, shared with another device */
	int irq_calls;
	int irq_none;
	int irqs_off;		/* local interrupts disabled */
	/* request_irq and free_irq call the handler once, as CONFIG_DEBUG_SHIRQ does */
	int debug_shirq;
	/* a foreign interrupt waits for local interrupts to come back on */
	int foreign_pending;

	/* register accesses so far; hook runs once, right after access number hook_at */
	long naccess;
	long hook_at;
	void (*hook)(void);

	int tick_sleeps;	/* sleeps that ended by a timer, not a wake-up */
	int log_lines;		/* lines the rate limit let through */

	/* what compat_ptr() turns KSTUB_COMPAT_UPTR into */
	void *compat_target;

	int spin_held;		/* spinlocks held now */
	u64 now_us;
	struct delayed_work *work;	/* last scheduled */
	wait_queue_head_t *polled_queue;
};

extern struct kstub_state kstub;

void kstub_reset(void);
void kstub_fault(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* delivers line 17 for as long as it is raised, unmasked and not blocked */
void kstub_irq_deliver(void);
/*
 * Another device on the shared line interrupts; with local interrupts off it
 * is taken when they come back on. Returns what this driver's handler said.
 */
irqreturn_t kstub_irq_foreign(void);
/* checks that the kernel would not disable line 17 here */
void kstub_check_line(void);
#define KSTUB_COMPAT_UPTR 0x10000000U
void kstub_advance_us(unsigned long us);
/* runs the scheduled delayed work as the workqueue would */
bool kstub_run_work(void);

#endif /* KSTUB_H */
