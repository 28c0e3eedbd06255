#pragma once

/* A device that records every call it gets: kind, clip depth at the call,
 * matrix, colour, the path's elements, stroke state, glyphs, shading
 * geometry and samples, image size. C, so nothing with a destructor lives
 * inside the engine's calls. */

#include <mupdf/fitz.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
	RD_FILL_PATH,
	RD_STROKE_PATH,
	RD_CLIP_PATH,
	RD_CLIP_STROKE_PATH,
	RD_FILL_TEXT,
	RD_STROKE_TEXT,
	RD_CLIP_TEXT,
	RD_CLIP_STROKE_TEXT,
	RD_IGNORE_TEXT,
	RD_FILL_SHADE,
	RD_FILL_IMAGE,
	RD_FILL_IMAGE_MASK,
	RD_CLIP_IMAGE_MASK,
	RD_POP_CLIP,
	RD_OTHER,
} rd_kind;

typedef struct {
	char op; /* 'M', 'L', 'C', 'Q', 'Z' */
	float p[6];
} rd_path_op;

typedef struct {
	int gid, ucs;
	fz_matrix trm;
} rd_glyph;

typedef struct {
	rd_kind kind;
	int depth; /* clips open when the call came */
	int even_odd;
	fz_matrix ctm;
	int rgb; /* colour given in DeviceRGB */
	int ncolor;
	float color[4];
	float alpha;
	fz_rect scissor;
	int nops;
	rd_path_op *ops;
	fz_stroke_state stroke;
	int nglyphs;
	rd_glyph *glyphs;
	const fz_font *font;
	int shade_type, shade_use_function, extend[2];
	float coords[2][3];
	float samples[256][4];
	fz_matrix shade_matrix;
	int img_w, img_h, img_n, img_alpha;
} rd_call;

typedef struct {
	fz_device super;
	rd_call *calls;
	int count, cap;
	int depth, max_depth, pushes, pops, underflows;
	/* When > 0, the n-th call (1-based) raises "recording device failure". */
	int fail_at;
} rd_device;

rd_device *rd_new_device(fz_context *ctx);

#ifdef __cplusplus
}
#endif
