#pragma once
// What the playback framework asks of the application delegate, which the program implements and
// installs at start. With none installed: not terminating, no configuration, no middleman.

#include <memory>

class Configuration;
class MiddleMan;

class MiddleManProtocol
{
public:
    virtual ~MiddleManProtocol() = default;
    // Yes once the program began to quit.
    virtual bool isTerminating() = 0;
    virtual std::shared_ptr<Configuration> configuration() = 0;
    virtual std::shared_ptr<MiddleMan> middleMan() = 0;
    // The window actions a control surface may ask for; a delegate serves those it has.
    virtual void openSelectedScriptFolder() { }
    virtual void showControlSurfaceButtonMapper() { }
    virtual void showPreferences() { }
    virtual void showFileBrowser() { }
    virtual void showMovieWindow() { }
};

// Any thread; null removes it. The delegate is held weakly: it owns what it configures.
void InstallMiddleManProtocol(const std::shared_ptr<MiddleManProtocol>& delegate);
// The installed delegate or null.
std::shared_ptr<MiddleManProtocol> installedMiddleManProtocol();
