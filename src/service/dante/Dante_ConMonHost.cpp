#include "service/dante/Dante_ConMonHost.h"

Dante_ConMonHost::Dante_ConMonHost() = default;

Dante_ConMonHost::~Dante_ConMonHost() = default;

void Dante_ConMonHost::Start()
{
    mStarted = true;
}

void Dante_ConMonHost::Stop()
{
    mStarted = false;
}
