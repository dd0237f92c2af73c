#include "rooms/fixture.h"

#include "rooms/commands.h"

namespace rooms_test {

RoomsTest::RoomsTest() : SignedInTest("rooms", rooms::register_commands) {}

}  // namespace rooms_test
