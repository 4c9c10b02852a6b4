// One daemon per board: a lock held for the daemon's life on a file that names its pid.
#pragma once

#include <string>

// The lock's file: /dev/shm is a tmpfs, so a power cut or a reboot never leaves a stale one behind.
constexpr const char *HubLockFile = "/dev/shm/hub.pid";

enum class HubLock {
    Taken,    // held until the process ends
    Held,     // another daemon holds it: this one must not run
    Unusable, // the file cannot be made or locked: the daemon runs, unguarded, rather than not at all
};

// Takes the lock on `path` (flock, held until the process ends: its descriptor stays open and is not
// inherited by the commands the daemon runs) and writes the pid into it. Unless Taken, `error` holds
// one line, naming the running daemon's pid when another holds the lock.
HubLock take_hub_lock(const char *path, std::string &error);
