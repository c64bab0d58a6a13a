// The main unit of the room check: it makes the planted call of one room
// (PlantedCall, from RoomCall.cpp built for that room) and is linked with
// one room's archive alone. Linked with the called room's own archive, or
// with one above it, it links; linked with a room below the called one, the
// linker must refuse the call.

#include <cstdio>

void PlantedCall(int argc);

int main(int argc, char** /*argv*/)
{
    PlantedCall(argc);
    std::printf("linked\n");
    return 0;
}
