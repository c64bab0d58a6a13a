#include "service/dante/Dante_ConMonHost.h"

#include "service/dante/Dante_CallRecord.h"

Dante_ConMonHost::Dante_ConMonHost() = default;

Dante_ConMonHost::~Dante_ConMonHost() = default;

void Dante_ConMonHost::Start()
{
    Dante_RecordCall("Dante_ConMonHost::Start");
}

void Dante_ConMonHost::Stop()
{
    Dante_RecordCall("Dante_ConMonHost::Stop");
}
