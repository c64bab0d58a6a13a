/*
 * Compares two volume records field by field, so a change in free space alone makes them differ;
 * operator== is the negation of this.
 */
#include "runtime/files/ZovVolumeData.h"

bool VolumeData::operator!=(const VolumeData& other) const
{
    return mName != other.mName || mPath != other.mPath || mUUID != other.mUUID ||
           mFileSystem != other.mFileSystem || mIcon != other.mIcon ||
           mIsExternal != other.mIsExternal || mIsSystem != other.mIsSystem ||
           mIsDefault != other.mIsDefault || mIsWritable != other.mIsWritable ||
           mSize != other.mSize || mFreeSpace != other.mFreeSpace;
}
