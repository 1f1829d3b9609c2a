#include "HelperRole.h"

#include "OwnProcess.h"

#include <clocale>
#include <cstring>

std::optional<int> runHelperRole(int argc, char **argv, std::span<const HelperRole> roles)
{
    if (argc != 2)
        return std::nullopt;
    for (const HelperRole &role : roles) {
        if (std::strcmp(argv[1], role.argument) != 0)
            continue;
        nameOwnProcess(role.name);
        // File names, reasons and time stamps in the locale's language and
        // character set, as the program (through its application object) has them.
        std::setlocale(LC_ALL, "");
        return role.run(helperChannel);
    }
    return std::nullopt;
}
