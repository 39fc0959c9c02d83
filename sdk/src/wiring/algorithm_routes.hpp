#pragma once
// The algorithm engine of the process and the routes that feed it: devices' EEG packets and
// RR intervals go through the intake, whose drain hands the results to the application a
// stretch of inputs at a time.

#include "algo/engine.hpp"
#include "wiring/engine_intake.hpp"

namespace tolvo_sdk::wiring {

EngineIntake& algo_engine_intake();

// Initialises the process's engine and, the first time, lays the routes for EEG packets and
// RR intervals into it through the intake (the engine ignores both until initialised).
void algo_initialize();
void algo_shutdown();

}  // namespace tolvo_sdk::wiring
