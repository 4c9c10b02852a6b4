/* Inside the PowerPC VM: two emulated SJA1000 cards on one QEMU CAN bus, driven by the mainline
 * driver as two SocketCAN interfaces; every record sent on one must arrive on the other unchanged.
 *
 *   canpair up IFACE BITRATE      set the bit rate and bring the interface up (rtnetlink)
 *   canpair echo FROM TO          send a table of records on FROM, check each one read on TO
 *
 * Busybox's ip knows no CAN link type, hence the netlink request of its own here. */
#include <errno.h>
#include <linux/can.h>
#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

struct nl_req {
	struct nlmsghdr nh;
	struct ifinfomsg ifi;
	char attrs[256];
};

static struct rtattr *nl_put(struct nl_req *req, unsigned short type, const void *data, size_t len)
{
	struct rtattr *rta = (struct rtattr *)((char *)req + NLMSG_ALIGN(req->nh.nlmsg_len));

	rta->rta_type = type;
	rta->rta_len = (unsigned short)RTA_LENGTH(len);
	if (len)
		memcpy(RTA_DATA(rta), data, len);
	req->nh.nlmsg_len = NLMSG_ALIGN(req->nh.nlmsg_len) + RTA_ALIGN(rta->rta_len);
	return rta;
}

static void nl_end(struct nl_req *req, struct rtattr *nest)
{
	nest->rta_len = (unsigned short)((char *)req + req->nh.nlmsg_len - (char *)nest);
}

static int link_up(const char *iface, unsigned int bitrate)
{
	struct nl_req req;
	struct can_bittiming bt;
	struct rtattr *info, *data;
	char reply[1024];
	struct nlmsghdr *nh = (struct nlmsghdr *)reply;
	int fd, err;

	memset(&req, 0, sizeof(req));
	req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(struct ifinfomsg));
	req.nh.nlmsg_type = RTM_NEWLINK;
	req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
	req.ifi.ifi_family = AF_UNSPEC;
	req.ifi.ifi_index = (int)if_nametoindex(iface);
	req.ifi.ifi_flags = IFF_UP;
	req.ifi.ifi_change = IFF_UP;
	if (!req.ifi.ifi_index) {
		perror(iface);
		return -1;
	}
	memset(&bt, 0, sizeof(bt));
	bt.bitrate = bitrate;
	info = nl_put(&req, IFLA_LINKINFO, NULL, 0);
	nl_put(&req, IFLA_INFO_KIND, "can", 3);
	data = nl_put(&req, IFLA_INFO_DATA, NULL, 0);
	nl_put(&req, IFLA_CAN_BITTIMING, &bt, sizeof(bt));
	nl_end(&req, data);
	nl_end(&req, info);

	fd = socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
	if (fd < 0) {
		perror("socket(AF_NETLINK)");
		return -1;
	}
	if (send(fd, &req, req.nh.nlmsg_len, 0) < 0) {
		perror("send(RTM_NEWLINK)");
		close(fd);
		return -1;
	}
	if (recv(fd, reply, sizeof(reply), 0) < (ssize_t)NLMSG_LENGTH(sizeof(struct nlmsgerr))) {
		perror("recv(netlink ack)");
		close(fd);
		return -1;
	}
	close(fd);
	err = nh->nlmsg_type == NLMSG_ERROR ? ((struct nlmsgerr *)NLMSG_DATA(nh))->error : 0;
	if (err) {
		fprintf(stderr, "%s: bit rate %u: %s\n", iface, bitrate, strerror(-err));
		return -1;
	}
	return 0;
}

static int can_open(const char *iface)
{
	struct sockaddr_can addr;
	int fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);

	if (fd < 0) {
		perror("socket(PF_CAN)");
		return -1;
	}
	memset(&addr, 0, sizeof(addr));
	addr.can_family = AF_CAN;
	addr.can_ifindex = (int)if_nametoindex(iface);
	if (!addr.can_ifindex || bind(fd, (struct sockaddr *)&addr, sizeof(addr)) < 0) {
		perror(iface);
		close(fd);
		return -1;
	}
	return fd;
}

/* The identifiers at both ends of the 11-bit range and one in between, with payloads whose bytes
 * all differ, so a swapped or dropped byte shows. */
static const struct can_frame cases[] = {
	{ .can_id = 0x000, .len = 0 },
	{ .can_id = 0x123, .len = 8, .data = { 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef } },
	{ .can_id = 0x7ff, .len = 3, .data = { 0xfe, 0x00, 0x81 } },
	{ .can_id = 0x123 | CAN_RTR_FLAG, .len = 2 },
};

static int echo(const char *from, const char *to)
{
	int tx = can_open(from), rx = can_open(to);
	int failed = 0;
	size_t i;

	if (tx < 0 || rx < 0)
		return 1;
	for (i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		struct can_frame got;
		unsigned char raw[4];
		struct pollfd pfd = { .fd = rx, .events = POLLIN };
		int same;

		if (write(tx, &cases[i], sizeof(cases[i])) != (ssize_t)sizeof(cases[i])) {
			perror("write");
			return 1;
		}
		if (poll(&pfd, 1, 2000) != 1 || read(rx, &got, sizeof(got)) != (ssize_t)sizeof(got)) {
			printf("FAIL %s -> %s: id %03x did not arrive\n", from, to, cases[i].can_id);
			failed = 1;
			continue;
		}
		same = got.can_id == cases[i].can_id && got.len == cases[i].len &&
		       !memcmp(got.data, cases[i].data, cases[i].len);
		/* The identifier's bytes as they lie in memory show the processor's order on the console. */
		memcpy(raw, &got.can_id, sizeof(raw));
		printf("%s %s -> %s: sent id %08x len %u, read id %08x (bytes %02x %02x %02x %02x) len %u\n",
		       same ? "ok" : "FAIL", from, to, cases[i].can_id, cases[i].len, got.can_id, raw[0], raw[1],
		       raw[2], raw[3], got.len);
		failed |= !same;
	}
	close(tx);
	close(rx);
	return failed;
}

int main(int argc, char **argv)
{
	if (argc == 4 && !strcmp(argv[1], "up"))
		return link_up(argv[2], (unsigned int)strtoul(argv[3], NULL, 0)) ? 1 : 0;
	if (argc == 4 && !strcmp(argv[1], "echo"))
		return echo(argv[2], argv[3]);
	fprintf(stderr, "usage: canpair up IFACE BITRATE | canpair echo FROM TO\n");
	return 2;
}
