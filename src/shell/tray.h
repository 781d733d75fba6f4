// Tray icons as pages make them (the tray facility). The model is portable; the platform shows
// it (TrayPresence: a StatusNotifierItem on Linux) for as long as the icon is open.
// Lives on the event-loop thread only.
#pragma once

#include "shell/image.h"
#include "shell/menus.h"
#include "shell/resources.h"

#include <memory>
#include <string>

namespace nimbrel {

class TrayIcon;

// The platform's showing of one tray icon; it goes when the icon goes.
class TrayPresence {
public:
    virtual ~TrayPresence() = default;
    // The icon's state changed (its menu too): shown again.
    virtual void update() = 0;
};

class TrayIcon final : public Resource {
public:
    std::string_view kind() const override { return "a tray icon"; }

    ResourceId rid = 0;
    std::string id;
    std::shared_ptr<Image> icon;
    std::string tooltip;
    std::string title;
    std::shared_ptr<Menu> menu;
    bool visible = true;
    bool menu_on_left_click = true;
    std::string temp_dir; // where a platform that shows icons from files writes them
    std::unique_ptr<TrayPresence> presence;
};

} // namespace nimbrel
