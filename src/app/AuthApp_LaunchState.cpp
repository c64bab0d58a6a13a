/*
 * Hands out the process's one launch record, created on first use.
 */
#include "app/AuthApp_LaunchState.h"

AuthApp_LaunchState& AuthApp_LaunchState::Get()
{
    static AuthApp_LaunchState state;
    return state;
}
