# Unit and integration tests of the media analysis (the fixture media above
# are generated first). Only when the media library is part of this build.
if(TARGET brova_media)
  brova_test(media_tests LABEL media DEPS brova_media brova_test_support FIXTURES media TIMEOUT 300)
endif()
