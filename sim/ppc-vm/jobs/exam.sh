#!/usr/bin/env bash
# The main job's exam cycle on the board in the e500 VM: hub started by the board's start-up script,
# the PC console on this machine through the eTSEC, the same steps and checks as on the simulated board.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# hub is already running in the guest: the exam cycle's HUB argument names nothing here.
bash "$here/../../exam-cycle.sh" /mnt/nand/bin/hub "$1"
