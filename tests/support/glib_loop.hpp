// For tests that run GLib's main loop on their own thread: waiting for a condition or a child
// program while the loop keeps dispatching, so that what the code under test hands to the loop
// (bus replies, X events, idle work) happens meanwhile.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <vector>

namespace testsupport {

// Iterates the default main context until `done` holds or `timeout` passes; whether it held. The
// deadline is generous: the tests run on busy machines, and a condition that holds returns at once.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Lets what has happened so far reach its handlers: syncs with the X server, when there is a
// display, so that the events it generated have come in, and iterates the loop for `time`. For
// the checks that nothing more arrives, not for waiting on what should.
void settle(std::chrono::milliseconds time = std::chrono::milliseconds(150));

// Waits for `child` to end while the loop runs; whether it ended within `timeout`. One that did
// not is killed.
bool wait_pumping(GSubprocess* child, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs the program `argv` to its end while the loop runs (it may need this process to answer),
// then settles. Its exit status; -1 when it did not start, exit by itself or end within 30 s, the
// first and last of which fail the test.
int run_pumping(std::vector<const char*> argv);

}  // namespace testsupport
