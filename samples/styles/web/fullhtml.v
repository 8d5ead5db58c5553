<!-- Full-text sheet of the sample books on the web: each element's HTML is written as its text before
     and after; a GRAPHIC shows its FILE inline, from the book's "figures" folder, except a CGM drawing, which
     browsers do not show: that is a link to its file. An EQUATION shows its plain-text content. -->
<sheet title="Full text">
<style name="BOOK,TITLE"><text-before>&#60;H1&#62;</text-before><text-after>&#60;/H1&#62;</text-after></style>
<style name="CHAPTER,TITLE"><text-before>&#60;H2&#62;</text-before><text-after>&#60;/H2&#62;</text-after></style>
<style name="SECTION,TITLE"><text-before>&#60;H3&#62;</text-before><text-after>&#60;/H3&#62;</text-after></style>
<style name="FIGURE,TITLE"><text-before>&#60;P&#62;&#60;I&#62;</text-before><text-after>&#60;/I&#62;&#60;BR&#62;</text-after></style>
<style name="TABLE,TITLE"><text-before>&#60;CAPTION&#62;</text-before><text-after>&#60;/CAPTION&#62;</text-after></style>
<style name="AUTHOR"><text-before>&#60;P&#62;&#60;I&#62;</text-before><text-after>&#60;/I&#62;&#60;/P&#62;</text-after></style>
<style name="P"><text-before>&#60;P&#62;</text-before><text-after>&#60;/P&#62;</text-after></style>
<style name="NOTE"><text-before>&#60;BLOCKQUOTE&#62;</text-before><text-after>&#60;/BLOCKQUOTE&#62;</text-after></style>
<style name="LIST"><text-before>IF(EQ(ATTR(TYPE), NUMBER), &#60;OL&#62;, &#60;UL&#62;)</text-before><text-after>IF(EQ(ATTR(TYPE), NUMBER), &#60;/OL&#62;, &#60;/UL&#62;)</text-after></style>
<style name="ITEM"><text-before>&#60;LI&#62;</text-before><text-after>&#60;/LI&#62;</text-after></style>
<style name="TABLE"><text-before>&#60;TABLE BORDER=1&#62;</text-before><text-after>&#60;/TABLE&#62;</text-after></style>
<style name="ROW"><text-before>&#60;TR&#62;</text-before><text-after>&#60;/TR&#62;</text-after></style>
<style name="CELL"><text-before>&#60;TD&#62;</text-before><text-after>&#60;/TD&#62;</text-after></style>
<style name="EMPH"><text-before>&#60;EM&#62;</text-before><text-after>&#60;/EM&#62;</text-after></style>
<style name="CODE"><text-before>&#60;CODE&#62;</text-before><text-after>&#60;/CODE&#62;</text-after></style>
<style name="GRAPHIC"><inline>IF(CONTAINS(ATTR(FILE), .cgm), '', CAT(raster filename=,ATTR(FILE)))</inline><script>IF(CONTAINS(ATTR(FILE), .cgm), CAT(xol-vector filename=,ATTR(FILE)), '')</script><text-before>IF(CONTAINS(ATTR(FILE), .cgm), CAT('[Drawing: ',ATTR(FILE),']'), '')</text-before></style>
<style name="EQUATION"><text-before>&#60;P&#62;&#60;CODE&#62;</text-before><text-after>&#60;/CODE&#62;&#60;/P&#62;</text-after></style>
<style name="XREF"><text-before>CONTENT(CHILD(TITLE, IDMATCH(ATTR(LINKEND))))</text-before><script>CAT(xol-link tname=ID tvalue=,ATTR(LINKEND))</script></style>
</sheet>
