#pragma once
// The shell's command permission table, built once for every test of the binary that reads it.

#include "context/permission_table.hpp"

#include <gtest/gtest.h>

namespace ovn::test {

inline const casement::CommandPermissionTable& command_table() {
    static const casement::CommandPermissionTable t = [] {
        auto built = ovn::build_command_permission_table();
        EXPECT_TRUE(built.ok()) << built.error().message;
        return built.ok() ? std::move(built).value() : casement::CommandPermissionTable{};
    }();
    return t;
}

} // namespace ovn::test
