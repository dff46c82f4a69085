// The product's motion-service provider, linked as the product links it: Linux offers no
// headphone-motion service, so head tracking must answer "unsupported" and never start.
#include <gtest/gtest.h>

#include <memory>

#include "head_tracking/head_tracking.hpp"

namespace ht = tolvin_lib::head_tracking;

namespace {

void never_called(double, double, double, double) { ADD_FAILURE() << "a pose arrived without a motion service"; }

TEST(SystemMotionProvider, HeadTrackingIsUnsupportedAndNothingStarts) {
  EXPECT_EQ(tolvin_head_tracking_available(), 0);
  EXPECT_EQ(tolvin_head_tracking_start(never_called), 0);
  tolvin_head_tracking_stop();

  auto marker = std::make_shared<int>(0);
  shell::AppHandle app(std::shared_ptr<shell::detail::AppState>(marker, nullptr));
  EXPECT_EQ(ht::head_tracking_start(app), ht::Availability::unsupported);
  EXPECT_EQ(ht::availability_from_code(tolvin_head_tracking_available()), ht::Availability::unsupported);
  {
    std::lock_guard guard(ht::EMITTER.lock);
    EXPECT_FALSE(ht::EMITTER.emitter.has_value());
  }
  app = shell::AppHandle();
  EXPECT_EQ(marker.use_count(), 1);  // the module kept no handle
  ht::head_tracking_stop();
}

}  // namespace
