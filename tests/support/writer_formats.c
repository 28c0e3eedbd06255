/*
 * Writes fixture documents of several formats to files through MuPDF: a PDF with AES-128
 * encryption, a PDF with a JavaScript action, a comic-book ZIP of PNG pages, an XPS package, and
 * EPUBs that may have deep nesting or a repeated spine. Each public writer first clears the
 * caller's error buffer and does all its work inside fz_try. It releases what it made in
 * fz_always, on success and failure alike, and on a thrown error turns the caught code and message
 * into its return value through report. The ZIP-based writers share zip_text for text entries, and
 * each archive is closed with fz_close_zip_writer before it is dropped.
 */
#include "writer_formats.h"

#include <mupdf/pdf.h>
#include <string.h>

/* Copies the caught error's message into err, truncated to errlen - 1 bytes and terminated, and
   returns the caught code. A code of 0 is replaced by FZ_ERROR_GENERIC, so a failure never reads
   as success. A null err or a zero errlen skips the copy. */
static int report(fz_context *ctx, char *err, size_t errlen)
{
	int code = fz_caught(ctx);
	if (err && errlen)
	{
		strncpy(err, fz_caught_message(ctx), errlen - 1);
		err[errlen - 1] = 0;
	}
	return code ? code : FZ_ERROR_GENERIC;
}

/* Empties err before any work, so a successful call leaves an empty message; null or zero-length
   buffers are left alone. */
static void clear_err(char *err, size_t errlen)
{
	if (err && errlen)
		err[0] = 0;
}

int qn_fx_write_encrypted_pdf(fz_context *ctx, const char *path,
                              const char *user_password, const char *owner_password,
                              char *err, size_t errlen)
{
	pdf_document *doc = NULL;
	pdf_obj *resources = NULL, *page = NULL;
	fz_buffer *contents = NULL;
	/* Starts from the library defaults and changes only the encryption, the permissions and the
	   two passwords below. */
	pdf_write_options opts = pdf_default_write_options;

	clear_err(err, errlen);
	/* fz_var keeps these locals valid after the jump of a throw, so fz_always can drop whatever
	   was made before the failure. */
	fz_var(doc);
	fz_var(resources);
	fz_var(page);
	fz_var(contents);
	fz_try(ctx)
	{
		doc = pdf_create_document(ctx);
		resources = pdf_new_dict(ctx, doc, 1);
		/* The page's content stream fills one red rectangle; the script writer below uses the same
		   stream. */
		contents = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)"1 0 0 rg 72 72 200 100 re f\n", 29);
		/* pdf_add_page only builds the page object from the media box, rotation 0, the resources
		   and the contents; pdf_insert_page then places it in the page tree. */
		page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 612, 792), 0, resources, contents);
		pdf_insert_page(ctx, doc, -1, page);
		opts.do_encrypt = PDF_ENCRYPT_AES_128;
		opts.permissions = PDF_PERM_PRINT | PDF_PERM_COPY;
		/* A null password is written as an empty one, and fz_strlcpy cuts a long one to the size
		   of the options field. */
		fz_strlcpy(opts.upwd_utf8, user_password ? user_password : "", sizeof opts.upwd_utf8);
		fz_strlcpy(opts.opwd_utf8, owner_password ? owner_password : "", sizeof opts.opwd_utf8);
		/* Encryption is applied while saving, so the file at path is the encrypted one; a failure
		   here throws to fz_catch. */
		pdf_save_document(ctx, doc, path, &opts);
	}
	fz_always(ctx)
	{
		/* Each reference taken in the try block is dropped here, whether the block finished or
		   threw, and the document is dropped last. */
		pdf_drop_obj(ctx, page);
		pdf_drop_obj(ctx, resources);
		fz_drop_buffer(ctx, contents);
		pdf_drop_document(ctx, doc);
	}
	fz_catch(ctx)
		return report(ctx, err, errlen);
	return 0;
}

int qn_fx_write_script_pdf(fz_context *ctx, const char *path, const char *script, char *err, size_t errlen)
{
	pdf_document *doc = NULL;
	pdf_obj *resources = NULL, *page = NULL, *action = NULL;
	fz_buffer *contents = NULL;

	clear_err(err, errlen);
	fz_var(doc);
	fz_var(resources);
	fz_var(page);
	fz_var(action);
	fz_var(contents);
	fz_try(ctx)
	{
		pdf_obj *root, *names, *tree, *list;
		doc = pdf_create_document(ctx);
		resources = pdf_new_dict(ctx, doc, 1);
		contents = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)"1 0 0 rg 72 72 200 100 re f\n", 29);
		page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 612, 792), 0, resources, contents);
		pdf_insert_page(ctx, doc, -1, page);
		/* The action is a new indirect object, so the name tree and the open action below refer to
		   the same object rather than to two copies. */
		action = pdf_add_new_dict(ctx, doc, 2);
		pdf_dict_put(ctx, action, PDF_NAME(S), PDF_NAME(JavaScript));
		pdf_dict_put_text_string(ctx, action, PDF_NAME(JS), script);
		root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
		/* Both places a reader may run it from: the document-level name
		 * tree and the open action. */
		names = pdf_dict_put_dict(ctx, root, PDF_NAME(Names), 1);
		tree = pdf_dict_put_dict(ctx, names, PDF_NAME(JavaScript), 1);
		/* The name tree's Names array holds key and value pairs; here it holds the single pair
		   "script" and the action. */
		list = pdf_dict_put_array(ctx, tree, PDF_NAME(Names), 2);
		pdf_array_push_text_string(ctx, list, "script");
		pdf_array_push(ctx, list, action);
		pdf_dict_puts(ctx, root, "OpenAction", action);
		pdf_save_document(ctx, doc, path, NULL);
	}
	fz_always(ctx)
	{
		pdf_drop_obj(ctx, action);
		pdf_drop_obj(ctx, page);
		pdf_drop_obj(ctx, resources);
		fz_drop_buffer(ctx, contents);
		pdf_drop_document(ctx, doc);
	}
	fz_catch(ctx)
		return report(ctx, err, errlen);
	return 0;
}

/* Adds a text member to the archive. */
static void zip_text(fz_context *ctx, fz_zip_writer *zip, const char *name, const char *text, int compress)
{
	/* The buffer copies strlen(text) bytes without the terminator, so the entry holds exactly the
	   text. */
	fz_buffer *buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)text, strlen(text));
	/* The nested try drops the buffer whether the write succeeded or not, then rethrows so the
	   caller's fz_catch reports the error. */
	fz_try(ctx)
		fz_write_zip_entry(ctx, zip, name, buf, compress);
	fz_always(ctx)
		fz_drop_buffer(ctx, buf);
	fz_catch(ctx)
		fz_rethrow(ctx);
}

int qn_fx_write_cbz(fz_context *ctx, const char *path, int page_count, char *err, size_t errlen)
{
	fz_zip_writer *zip = NULL;
	fz_pixmap *pix = NULL;
	fz_buffer *png = NULL;
	int i;

	clear_err(err, errlen);
	fz_var(zip);
	fz_var(pix);
	fz_var(png);
	fz_try(ctx)
	{
		zip = fz_new_zip_writer(ctx, path);
		/* One 200 x 300 RGB pixmap without alpha is cleared to a light grey and encoded to PNG
		   once; the same buffer is written for every page. */
		pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), 200, 300, NULL, 0);
		fz_clear_pixmap_with_value(ctx, pix, 0xcc);
		png = fz_new_buffer_from_pixmap_as_png(ctx, pix, fz_default_color_params);
		for (i = 0; i < page_count; ++i)
		{
			char name[32];
			/* Names are zero-padded to three digits, so page001.png to page999.png sort in page
			   order; page 1000 would be named page1000.png. A page_count of 0 or less writes no
			   entry. */
			fz_snprintf(name, sizeof name, "page%03d.png", i + 1);
			/* Compression flag 0 stores the PNG bytes as they are. */
			fz_write_zip_entry(ctx, zip, name, png, 0);
		}
		/* Closing finishes the archive and comes before the drop in fz_always. */
		fz_close_zip_writer(ctx, zip);
	}
	fz_always(ctx)
	{
		fz_drop_buffer(ctx, png);
		fz_drop_pixmap(ctx, pix);
		fz_drop_zip_writer(ctx, zip);
	}
	fz_catch(ctx)
		return report(ctx, err, errlen);
	return 0;
}

#define XPS_NS "http://schemas.microsoft.com/xps/2005/06"

int qn_fx_write_xps(fz_context *ctx, const char *path, int page_count, char *err, size_t errlen)
{
	fz_zip_writer *zip = NULL;
	fz_buffer *doc = NULL;
	int i;

	clear_err(err, errlen);
	fz_var(zip);
	fz_var(doc);
	fz_try(ctx)
	{
		zip = fz_new_zip_writer(ctx, path);
		/* The first two parts declare content types by extension and point the package root at the
		   fixed document sequence; the sequence in turn names the one fixed document. */
		zip_text(ctx, zip, "[Content_Types].xml",
			"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
			"<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
			"<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
			"<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
			"<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
			"<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
			"</Types>", 1);
		zip_text(ctx, zip, "_rels/.rels",
			"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
			"<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
			"<Relationship Id=\"R1\" Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\""
			" Target=\"/FixedDocumentSequence.fdseq\"/>"
			"</Relationships>", 1);
		zip_text(ctx, zip, "FixedDocumentSequence.fdseq",
			"<FixedDocumentSequence xmlns=\"" XPS_NS "\">"
			"<DocumentReference Source=\"/Documents/1/FixedDocument.fdoc\"/>"
			"</FixedDocumentSequence>", 1);
		doc = fz_new_buffer(ctx, 256);
		fz_append_string(ctx, doc, "<FixedDocument xmlns=\"" XPS_NS "\">");
		/* Page sources are relative to the document's folder, so "Pages/1.fpage" resolves to the
		   entry Documents/1/Pages/1.fpage written below. */
		for (i = 0; i < page_count; ++i)
			fz_append_printf(ctx, doc, "<PageContent Source=\"Pages/%d.fpage\"/>", i + 1);
		fz_append_string(ctx, doc, "</FixedDocument>");
		fz_write_zip_entry(ctx, zip, "Documents/1/FixedDocument.fdoc", doc, 1);
		for (i = 0; i < page_count; ++i)
		{
			char name[64];
			fz_snprintf(name, sizeof name, "Documents/1/Pages/%d.fpage", i + 1);
			/* Every page is the same: 816 x 1056 units holding one red filled path. */
			zip_text(ctx, zip, name,
				"<FixedPage xmlns=\"" XPS_NS "\" Width=\"816\" Height=\"1056\" xml:lang=\"en\">"
				"<Path Data=\"M 96,96 L 400,96 400,300 96,300 Z\" Fill=\"#FF0000\"/>"
				"</FixedPage>", 1);
		}
		fz_close_zip_writer(ctx, zip);
	}
	fz_always(ctx)
	{
		fz_drop_buffer(ctx, doc);
		fz_drop_zip_writer(ctx, zip);
	}
	fz_catch(ctx)
		return report(ctx, err, errlen);
	return 0;
}

static int write_epub(fz_context *ctx, const char *path, int chapter_count, int nesting, int repeats, char *err,
                      size_t errlen)
{
	fz_zip_writer *zip = NULL;
	fz_buffer *opf = NULL, *ncx = NULL, *deep = NULL;
	int i;

	clear_err(err, errlen);
	fz_var(zip);
	fz_var(opf);
	fz_var(ncx);
	fz_var(deep);
	fz_try(ctx)
	{
		zip = fz_new_zip_writer(ctx, path);
		/* The mimetype entry comes first and is stored uncompressed (flag 0), as the EPUB
		   container format requires; the container file then points at OEBPS/content.opf. */
		zip_text(ctx, zip, "mimetype", "application/epub+zip", 0);
		zip_text(ctx, zip, "META-INF/container.xml",
			"<?xml version=\"1.0\"?>\n"
			"<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
			"<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles>"
			"</container>", 1);

		/* The package file and the table of contents are built side by side during the chapter
		   loop and are written only after every chapter, once their closing tags are appended. */
		opf = fz_new_buffer(ctx, 1024);
		ncx = fz_new_buffer(ctx, 1024);
		fz_append_string(ctx, opf,
			"<?xml version=\"1.0\"?>\n"
			"<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"id\">"
			"<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Fixture</dc:title>"
			"<dc:identifier id=\"id\">fixture</dc:identifier><dc:language>en</dc:language></metadata>"
			"<manifest><item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>");
		fz_append_string(ctx, ncx,
			"<?xml version=\"1.0\"?>\n"
			"<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">"
			"<head/><docTitle><text>Fixture</text></docTitle><navMap>");
		for (i = 0; i < chapter_count; ++i)
		{
			char name[64], body[256];
			fz_append_printf(ctx, opf, "<item id=\"c%d\" href=\"c%d.xhtml\" media-type=\"application/xhtml+xml\"/>", i + 1, i + 1);
			fz_append_printf(ctx, ncx,
				"<navPoint id=\"n%d\" playOrder=\"%d\"><navLabel><text>Chapter %d</text></navLabel>"
				"<content src=\"c%d.xhtml\"/></navPoint>", i + 1, i + 1, i + 1, i + 1);
			fz_snprintf(name, sizeof name, "OEBPS/c%d.xhtml", i + 1);
			fz_snprintf(body, sizeof body,
				"<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>c%d</title></head>"
				"<body><h1>Chapter %d</h1><p>Text of chapter %d.</p></body></html>", i + 1, i + 1, i + 1);
			/* With nesting, chapter 1's ordinary body is replaced by the nested one; every other
			   chapter keeps its short body. */
			if (nesting > 0 && i == 0)
			{
				int k;
				/* Each level adds "<div>" and "</div>", 11 bytes, and 256 more cover the fixed
				   text: nesting 3 gives a starting size of 289 bytes and the body
				   <div><div><div>deep</div></div></div>. */
				deep = fz_new_buffer(ctx, (size_t)nesting * 11 + 256);
				fz_append_string(ctx, deep, "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>");
				for (k = 0; k < nesting; ++k)
					fz_append_string(ctx, deep, "<div>");
				fz_append_string(ctx, deep, "deep");
				for (k = 0; k < nesting; ++k)
					fz_append_string(ctx, deep, "</div>");
				fz_append_string(ctx, deep, "</body></html>");
				fz_write_zip_entry(ctx, zip, name, deep, 1);
			}
			else
				zip_text(ctx, zip, name, body, 1);
		}
		fz_append_string(ctx, opf, "</manifest><spine toc=\"ncx\">");
		/* Starting at 1 adds repeats - 1 extra references to c1 ahead of the normal spine: with
		   one chapter and repeats 3 the spine lists c1 three times, and repeats of 1 or less add
		   none. */
		for (i = 1; i < repeats; ++i)
			fz_append_string(ctx, opf, "<itemref idref=\"c1\"/>");
		for (i = 0; i < chapter_count; ++i)
			fz_append_printf(ctx, opf, "<itemref idref=\"c%d\"/>", i + 1);
		fz_append_string(ctx, opf, "</spine></package>");
		fz_append_string(ctx, ncx, "</navMap></ncx>");
		fz_write_zip_entry(ctx, zip, "OEBPS/content.opf", opf, 1);
		fz_write_zip_entry(ctx, zip, "OEBPS/toc.ncx", ncx, 1);
		fz_close_zip_writer(ctx, zip);
	}
	fz_always(ctx)
	{
		fz_drop_buffer(ctx, opf);
		fz_drop_buffer(ctx, ncx);
		fz_drop_buffer(ctx, deep);
		fz_drop_zip_writer(ctx, zip);
	}
	fz_catch(ctx)
		return report(ctx, err, errlen);
	return 0;
}

int qn_fx_write_epub(fz_context *ctx, const char *path, int chapter_count, char *err, size_t errlen)
{
	/* Plain chapters: no nesting, and each chapter appears once in the spine. */
	return write_epub(ctx, path, chapter_count, 0, 1, err, errlen);
}

int qn_fx_write_nested_epub(fz_context *ctx, const char *path, int nesting, char *err, size_t errlen)
{
	/* One chapter, listed once in the spine. */
	return write_epub(ctx, path, 1, nesting, 1, err, errlen);
}

int qn_fx_write_repeated_nested_epub(fz_context *ctx, const char *path, int nesting, int repeats, char *err,
                                     size_t errlen)
{
	return write_epub(ctx, path, 1, nesting, repeats, err, errlen);
}
