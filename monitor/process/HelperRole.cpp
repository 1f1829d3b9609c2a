#include "HelperRole.h"

#include "OwnProcess.h"

#include <clocale>
#include <cstring>

const HelperRole *roleAsked(int argc, char **argv, std::span<const HelperRole> roles)
{
    if (argc != 2)
        return nullptr;
    for (const HelperRole &role : roles)
        if (std::strcmp(argv[1], role.argument) == 0)
            return &role;
    return nullptr;
}

std::optional<int> runHelperRole(int argc, char **argv, std::span<const HelperRole> roles)
{
    const HelperRole *role = roleAsked(argc, argv, roles);
    if (!role)
        return std::nullopt;
    nameOwnProcess(role->name);
    // File names, reasons and time stamps in the locale's language and
    // character set, as the program (through its application object) has them.
    std::setlocale(LC_ALL, "");
    return role->run(helperChannel);
}
