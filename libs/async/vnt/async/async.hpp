#pragma once
// The engine's task library: schedulers, tasks, continuations, events and joins.
#include "vnt/async/scheduler.hpp"
#include "vnt/async/task.hpp"
