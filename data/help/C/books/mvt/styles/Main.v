<!-- Text sheet of the reader's help book (document type HELP of mvthelp.dtd): topics under headings,
     menu commands in bold, keys in a fixed font. Lengths are printer's points. -->
<sheet levels="2" title="Help">
<style name="#DEFAULT">
  <font-family>helvetica</font-family>
  <font-size>12</font-size>
  <line-spacing>16</line-spacing>
  <foreground>black</foreground>
</style>
<style name="HELP">
  <left-indent>12</left-indent>
  <right-indent>12</right-indent>
</style>
<style name="HELP,TITLE">
  <font-weight>bold</font-weight>
  <font-size>20</font-size>
  <line-spacing>26</line-spacing>
  <break-before>on</break-before>
  <break-after>on</break-after>
  <space-before>8</space-before>
  <space-after>6</space-after>
</style>
<style name="TOPIC">
  <break-before>on</break-before>
  <space-before>10</space-before>
</style>
<style name="TOPIC,TITLE">
  <font-weight>bold</font-weight>
  <font-size>16</font-size>
  <line-spacing>20</line-spacing>
  <foreground>navy</foreground>
  <break-before>on</break-before>
  <break-after>on</break-after>
  <space-after>4</space-after>
</style>
<style name="TOPIC,TOPIC,TITLE">
  <font-size>13</font-size>
  <line-spacing>17</line-spacing>
</style>
<style name="P">
  <break-before>on</break-before>
  <space-before>5</space-before>
</style>
<style name="LIST">
  <left-indent>+=18</left-indent>
  <break-before>on</break-before>
  <space-before>3</space-before>
</style>
<style name="ITEM">
  <break-before>on</break-before>
  <first-indent>-12</first-indent>
  <text-before>IF(EQ(ATTR(TYPE, PARENT()), NUMBER), JOIN(CNUM(), '. '), CHAR(183 32))</text-before>
</style>
<style name="CMD">
  <font-weight>bold</font-weight>
</style>
<style name="KEY">
  <font-family>courier</font-family>
</style>
<style name="EM">
  <font-slant>italic</font-slant>
</style>
</sheet>
