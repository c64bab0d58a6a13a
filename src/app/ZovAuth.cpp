// The ZovAuth framework library. Its exported entry point is defined by the
// application shell; until then the library carries the layers below it.
