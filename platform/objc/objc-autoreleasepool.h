// The Objective-C run time's pool entry points, which GNUstep's gcc run time
// lacks. A push returns a token that the matching pop drains (with every pool
// pushed after it). The per-object monitor objc_sync_enter/objc_sync_exit
// comes with the run time itself (<objc/objc-sync.h>) and is recursive.
#pragma once
#ifdef __cplusplus
extern "C" {
#endif
void *objc_autoreleasePoolPush(void);
void objc_autoreleasePoolPop(void *pool);
#ifdef __cplusplus
}
#endif
