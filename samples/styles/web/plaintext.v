<!-- The other full-text sheet of the sample books on the web, "Plain text": running paragraphs without
     headings, tables or figures; a figure is named by its title in brackets. -->
<sheet title="Plain text">
<style name="BOOK,TITLE"><text-before>&#60;P&#62;&#60;B&#62;</text-before><text-after>&#60;/B&#62;&#60;/P&#62;</text-after></style>
<style name="CHAPTER,TITLE"><text-before>&#60;P&#62;&#60;B&#62;</text-before><text-after>&#60;/B&#62;&#60;/P&#62;</text-after></style>
<style name="SECTION,TITLE"><text-before>&#60;P&#62;&#60;B&#62;</text-before><text-after>&#60;/B&#62;&#60;/P&#62;</text-after></style>
<style name="FIGURE,TITLE"><text-before>&#60;P&#62;[Figure: </text-before><text-after>]&#60;/P&#62;</text-after></style>
<style name="TABLE,TITLE"><text-before>&#60;P&#62;</text-before><text-after>&#60;/P&#62;</text-after></style>
<style name="AUTHOR"><text-before>&#60;P&#62;</text-before><text-after>&#60;/P&#62;</text-after></style>
<style name="P"><text-before>&#60;P&#62;</text-before><text-after>&#60;/P&#62;</text-after></style>
<style name="NOTE"><text-before>&#60;P&#62;Note:&#60;/P&#62;</text-before></style>
<style name="ITEM"><text-before>&#60;P&#62;- </text-before><text-after>&#60;/P&#62;</text-after></style>
<style name="ROW"><text-before>&#60;P&#62;</text-before><text-after>&#60;/P&#62;</text-after></style>
<style name="CELL"><text-after> </text-after></style>
<style name="EQUATION"><text-before>&#60;P&#62;</text-before><text-after>&#60;/P&#62;</text-after></style>
<style name="XREF"><text-before>CONTENT(CHILD(TITLE, IDMATCH(ATTR(LINKEND))))</text-before><script>CAT(xol-link tname=ID tvalue=,ATTR(LINKEND))</script></style>
</sheet>
