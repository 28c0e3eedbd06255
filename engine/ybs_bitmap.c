#include "ybs.h"

/* SWF bitmap records of a page. */

/* TEMPORARY PLACEHOLDER until SWF bitmaps are decoded (JPEG and lossless
 * records into bottom-up RGBA pixmaps): no record decodes yet, so no
 * bitmap enters the page dictionary and fills naming one paint nothing. */
fz_pixmap *ybs_bitmap_from_tag(fz_context *ctx, swf_tag *tag)
{
	(void)ctx;
	(void)tag;
	return NULL;
}
