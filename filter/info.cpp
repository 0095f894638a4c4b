/* The information queries: fixed answers whose meaning is the host's (two of them are the sizes
 * of the save data and of MboxInit), the filter's identifier, and the moment of the build. */
#include <string.h>

#include "filter/mbox_filter.h"

/* Width and value of each numeric answer, by query number; width 0 is not a numeric query. */
struct InfoAnswer {
  u8 Width;
  u32 Value;
};

static const InfoAnswer InfoAnswers[INFO_LAST + 1] = {
    {0, 0},                    /* 0: not answered */
    {2, sizeof(MboxSaveData)}, /* INFO_SAVE_DATA_SIZE */
    {2, 184},                  /* INFO_FIXED_2 */
    {2, sizeof(MboxInit)},     /* INFO_INIT_DATA_SIZE */
    {2, 400},                  /* INFO_FIXED_4 */
    {2, 440},                  /* INFO_FIXED_5 */
    {2, 1},                    /* INFO_FIXED_6 */
    {2, MBOX_FILTER_ID},       /* INFO_FILTER_ID */
    {0, 0},                    /* INFO_BUILD_DATE */
    {0, 0},                    /* INFO_BUILD_TIME */
    {2, 16},                   /* INFO_FIXED_10 */
    {2, 0},                    /* INFO_FIXED_11 */
    {4, 0x12345678},           /* INFO_BYTE_ORDER */
    {4, 0},                    /* INFO_RESERVED_13 */
};

MBOX_EXPORT i32 VwGetInfo(void *result, u16 query) {
  if (result == nullptr || query < INFO_FIRST || query > INFO_LAST) return 0;
  // The compiler's own forms: "Mmm dd yyyy" and "hh:mm:ss", each with its NUL.
  static const char BuildDate[] = __DATE__;
  static const char BuildTime[] = __TIME__;
  static_assert(sizeof(BuildDate) == 12 && sizeof(BuildTime) == 9, "build stamp forms");
  if (query == INFO_BUILD_DATE) {
    memcpy(result, BuildDate, sizeof(BuildDate));
  } else if (query == INFO_BUILD_TIME) {
    memcpy(result, BuildTime, sizeof(BuildTime));
  } else if (InfoAnswers[query].Width == 2) {
    u16 value = (u16)InfoAnswers[query].Value;
    memcpy(result, &value, sizeof(value));
  } else {
    u32 value = InfoAnswers[query].Value;
    memcpy(result, &value, sizeof(value));
  }
  return 1;
}
