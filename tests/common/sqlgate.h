#pragma once
// A gate in SQL for tests. Once installed, every SQLite connection the
// process opens (the application's own, those of its saves off the UI
// thread) knows the function held(x), which gives x back once the gate is
// open: a statement that calls it holds whatever runs it until the test
// opens the gate, however long that takes and however fast the machine is.
// A call still waiting after twice kMinWaitMs goes on anyway (only a test
// that failed leaves the gate closed that long).
namespace vorn::test::sqlgate {

// Makes the function known to the connections opened from now on (once per
// process) and closes the gate.
void install();
void close();
void open();
// How many calls wait at the gate now.
int waiting();

} // namespace vorn::test::sqlgate
