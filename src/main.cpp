/*
 * Hands all control to program_entry, which never returns to main.
 */
#include "src/lib/shell.hpp"

int main() {
    ovn::program_entry();
}
