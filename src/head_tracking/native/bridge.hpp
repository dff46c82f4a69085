// The native bridge over the headphone-motion service: three plain functions that pass only
// integers, a function pointer and floating-point numbers, so that nothing above them touches the
// service's objects. All three may be called from any thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Receives one sample: yaw, pitch and roll in radians and the timestamp in seconds, exactly as
// the service delivered them. Called on the motion queue, one sample at a time; it may still be
// called once with a sample already in flight after tolvin_head_tracking_stop has returned.
typedef void (*tolvin_head_pose_callback)(double yaw, double pitch, double roll, double timestamp);

// 0: unsupported (no motion service, or no motion-capable headphones); 1: available (access not
// refused); 2: denied (access restricted or denied).
int32_t tolvin_head_tracking_available(void);

// Registers `callback` and starts the motion updates, or only replaces the callback when they
// already run. 1: started or already running; 0: nothing changed (null callback, no motion
// service, or no motion-capable headphones). Access is not consulted.
int32_t tolvin_head_tracking_start(tolvin_head_pose_callback callback);

// Forgets the callback and stops the motion updates. Never creates the service's manager.
void tolvin_head_tracking_stop(void);

#ifdef __cplusplus
}
#endif
