#pragma once
// The application delegate as the playback framework reaches it: a fixed configuration and
// middleman, for tests and benchmarks that install it with InstallMiddleManProtocol.

#include "MiddleManProtocol.h"

#include <memory>

namespace mmtest
{

class FixedDelegate : public MiddleManProtocol
{
public:
    bool isTerminating() override { return false; }
    std::shared_ptr<Configuration> configuration() override { return config; }
    std::shared_ptr<MiddleMan> middleMan() override { return mm; }

    std::shared_ptr<Configuration> config;
    std::shared_ptr<MiddleMan> mm;
};

} // namespace mmtest
