#pragma once

// What the desk itself knows of its network, as its network service tells.
class DeskNetwork
{
public:
    virtual ~DeskNetwork() = default;
    // The service says this machine has no network connection at all (no
    // cable, no Wi-Fi, not yet back from sleep). False when it is connected,
    // and when nothing is known.
    virtual bool offline() const = 0;
};
