#pragma once

namespace kestry {

// Start-up, the event loop and the exit steps; returns the process status.
int run_application(int argc, char** argv);

}
