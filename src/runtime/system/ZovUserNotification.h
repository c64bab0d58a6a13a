#pragma once
// Shows a notification with a title, an informative text and the default
// sound; a click on it runs onClick on the main thread. There is one click
// function for the process: a click on any notification still shown runs the
// function given most recently. Any thread.

#include <functional>
#include <string>

void ShowUserNotification(const std::string& title, const std::string& text,
                          std::function<void()> onClick);
