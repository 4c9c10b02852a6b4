// Hub core: the platform edge, logging, settings, semaphores and revision.
#pragma once

#include "hub/core/hub_cfg.h"
#include "hub/core/log.h"
#include "hub/core/platform.h"
#include "hub/core/revision.h"
#include "hub/core/sem.h"
