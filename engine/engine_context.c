#include "qn_engine.h"
#include "ybs.h"

#include <string.h>

fz_context *qn_new_engine_context(void)
{
	return fz_new_context(NULL, NULL, QN_ENGINE_STORE_LIMIT);
}

void quillnest_register_document_handlers(fz_context *ctx)
{
	fz_register_document_handler(ctx, &pdf_document_handler);
	fz_register_document_handler(ctx, &ybs_document_handler);
	fz_register_document_handler(ctx, &xps_document_handler);
	fz_register_document_handler(ctx, &cbz_document_handler);
	fz_register_document_handler(ctx, &img_document_handler);
	fz_register_document_handler(ctx, &html_document_handler);
	fz_register_document_handler(ctx, &epub_document_handler);
}

int qn_engine_run(fz_context *ctx, void (*fn)(fz_context *ctx, void *arg), void *arg,
                  char *err, size_t errlen)
{
	if (err && errlen)
		err[0] = 0;
	fz_try(ctx)
		fn(ctx, arg);
	fz_catch(ctx)
	{
		int code = fz_caught(ctx);
		if (code == 0)
			code = FZ_ERROR_GENERIC;
		if (err && errlen)
		{
			strncpy(err, fz_caught_message(ctx), errlen - 1);
			err[errlen - 1] = 0;
		}
		return code;
	}
	return 0;
}
