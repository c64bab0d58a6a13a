/* A stand-in for the crash-report client library beside the framework: it
   exports "start", which the addon looks up and never calls. */
void start(void);
void start(void) {}
