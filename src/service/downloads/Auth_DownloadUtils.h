#pragma once
// Auth_DownloadUtils: placing a downloaded plug-in package by its catalogue
// type, once the download manager has downloaded, joined and extracted it.
// A class of static functions; it keeps no state between calls. Every
// operation is called on the main context and calls its completion there
// exactly once.

class Auth_DownloadUtils {
public:
    Auth_DownloadUtils() = delete;
};
