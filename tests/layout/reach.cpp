// Compiled by the layout check (tests/CMakeLists.txt) with REACH_HEADER set to one header: the
// check passes when the header is reachable from the target this is built against, or when
// it is not, as the case expects.
#include REACH_HEADER

int layoutCheckReached() { return 0; }
