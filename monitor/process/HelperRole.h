#pragma once

#include <optional>
#include <span>

// A role in which the program file serves as a helper process of its own,
// started with the role's argument alone (see HelperProcess).
struct HelperRole
{
    const char *argument;
    // What ps, top and the journal call the helper.
    const char *name;
    // The helper's side: serves its channel until that closes; the exit code.
    int (*run)(int channel);
};

// The one of roles that the arguments ask for, or none.
const HelperRole *roleAsked(int argc, char **argv, std::span<const HelperRole> roles);

// The arguments ask for one of roles: it is run, and its exit code returned.
std::optional<int> runHelperRole(int argc, char **argv, std::span<const HelperRole> roles);
